// Feeds arbitrary text to the offer-screen parser and stops on any record that breaks the
// record's invariants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/foundation/text.h"
#include "targets/scanvex/broadcast_analysis_parser.h"

namespace {

// Prints the broken invariant with the whole input, then aborts, so the fuzzer keeps the input as
// a crash.
void require(bool holds, const char* what, const std::string& text) {
  if (holds) return;
  std::fprintf(stderr, "broken invariant: %s\ninput: %s\n", what, text.c_str());
  std::abort();
}

std::size_t lineCount(std::string_view text) {
  // Counts line breaks plus one: "" is 1 line and "a\nb\n" is 3.
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes pass through validUtf8 before parsing, and later that same function must leave
  // rawText unchanged.
  const std::string text =
      ravo::foundation::validUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto parsed = scanvex::BroadcastAnalysisParser::parse(text);
  // Text that parses to nothing is accepted without checks.
  if (!parsed) return 0;

  const std::string& raw = parsed->rawText();
  require(!raw.empty(), "rawText is not empty", text);
  require(ravo::foundation::trimmingWhitespaceAndNewlines(raw) == raw, "rawText is trimmed", text);
  require(raw.find_first_of("\n\r") == std::string::npos, "rawText has no line break", text);
  require(raw.find("  ") == std::string::npos, "rawText has no two spaces in a row", text);
  require(ravo::foundation::validUtf8(raw) == raw, "rawText is valid UTF-8", text);
  require(parsed->distanceMeters().has_value() == parsed->distanceKm().has_value(),
          "distanceMeters is present exactly with distanceKm", text);
  require(parsed->price() >= 0, "price is not negative", text);
  require(!parsed->timeMinutes() || *parsed->timeMinutes() >= 0, "time is not negative", text);
  // One app's summaries have two lines and every other app's three; for example, "a\nb\nc" counts
  // 3.
  const std::size_t expectedLines = parsed->deliveryApp() == "Uber" ? 2 : 3;
  require(lineCount(parsed->summary()) == expectedLines,
          "summary has two lines for Uber, else three", text);
  // rfind at position 0 tests a prefix: app "X" with category "Y" requires a signature starting
  // "X-Y-".
  require(parsed->signature().rfind(parsed->deliveryApp() + "-" + parsed->category() + "-", 0) == 0,
          "signature starts with the app and the category", text);
  return 0;
}
