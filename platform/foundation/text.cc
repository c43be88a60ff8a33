/*
 * UTF-8 text helpers over ICU: trimming by Unicode white space, literal substring replacement,
 * comparison and search by canonical equivalence, and repair of ill-formed bytes. NfcForm is the
 * shared step of the comparisons: it first repairs the text with validUtf8 when isValidUtf8
 * rejects it, then asks ICU's NFC normalizer whether the text is already normalized and copies
 * only when it is not. Its view points at whichever string holds the latest good stage, so on an
 * ICU failure the comparison falls back to the repaired or raw bytes.
 */
#include "platform/foundation/text.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace ravo::foundation {

namespace {

icu::StringPiece piece(std::string_view text) {
  // ICU takes lengths as int32_t, so the size is narrowed here.
  return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

bool isWhitespaceOrNewline(UChar32 c) {
  if (c < 0) return false;  // an ill-formed sequence is no white space
  if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) return true;
  return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

bool isValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t at = 0; at < length;) {
    UChar32 c;
    // U8_NEXT moves at past one code point, or past a maximal ill-formed subpart with c set
    // negative, so the loop always advances.
    U8_NEXT(bytes, at, length, c);
    if (c < 0) return false;
  }
  return true;
}

// The NFC form of `text`, with ill-formed sequences read as U+FFFD; a valid text that is
// already in NFC (the usual case) is not copied.
class NfcForm {
 public:
  // view_ starts on the caller's bytes, so for text already valid and in NFC the object borrows it
  // and must not outlive it.
  explicit NfcForm(std::string_view text) : view_(text) {
    if (!isValidUtf8(text)) {
      valid_ = validUtf8(text);
      view_ = valid_;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return;
    // The check does not copy; a failing status also keeps the current view rather than
    // normalizing.
    if (nfc->isNormalizedUTF8(piece(view_), status) || U_FAILURE(status)) return;
    std::string normalized;
    icu::StringByteSink<std::string> sink(&normalized);
    nfc->normalizeUTF8(0, piece(view_), sink, nullptr, status);
    if (U_FAILURE(status)) return;
    normalized_ = std::move(normalized);
    view_ = normalized_;
  }
  // Copying is deleted because view_ may point into this object's own valid_ or normalized_, which
  // a copy would still view.
  NfcForm(const NfcForm&) = delete;
  NfcForm& operator=(const NfcForm&) = delete;

  std::string_view view() const { return view_; }

 private:
  std::string valid_;
  std::string normalized_;
  std::string_view view_;
};

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // An ill-formed sequence reads as negative c and counts as no white space, so trimming stops
    // there: "  \xE3\x81" becomes "\xE3\x81".
    if (!isWhitespaceOrNewline(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    // U8_PREV steps back from previous but never below begin, so the backward scan cannot re-read
    // what the forward scan removed.
    U8_PREV(bytes, begin, previous, c);
    if (!isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  return std::string(
      text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string replacingOccurrences(std::string_view text, std::string_view target,
                                 std::string_view replacement) {
  // An empty target is found at every position and would never advance, so the text is returned
  // unchanged.
  if (target.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(target); at != std::string_view::npos;
       at = text.find(target, from)) {
    out.append(text, from, at - from);
    out.append(replacement);
    // The search resumes after each match, so matches never overlap and inserted text is not
    // rescanned: "aaa" with "aa" to "a" gives "a" plus the remaining "a", that is "aa".
    from = at + target.size();
  }
  out.append(text, from);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  // Byte-equal texts skip normalization entirely.
  if (a == b) return true;
  return NfcForm(a).view() == NfcForm(b).view();
}

bool containsCanonically(std::string_view text, std::string_view part) {
  const NfcForm nfcText(text);
  const NfcForm nfcPart(part);
  // Both are valid UTF-8, so a byte match always starts and ends on code point boundaries.
  return nfcText.view().find(nfcPart.view()) != std::string_view::npos;
}

std::string validUtf8(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::string out;
  out.reserve(bytes.size());
  std::int32_t at = 0;
  while (at < length) {
    const std::int32_t start = at;
    UChar32 c;
    U8_NEXT(data, at, length, c);
    if (c < 0) {
      // One replacement per subpart that U8_NEXT rejects: a truncated "\xE3\x81" gives one, while
      // "\xC0\xAF" gives two, since neither byte can start a valid sequence.
      out.append("\xEF\xBF\xBD");  // U+FFFD for each maximal ill-formed subpart
    } else {
      out.append(
          bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    }
  }
  return out;
}

}  // namespace ravo::foundation
