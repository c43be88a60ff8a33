#include "platform/foundation/json_serialization.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace ravo::foundation {
namespace {

// True when every number in `object` is finite and no array or object lies deeper than the
// nesting limit. Walks with an explicit stack so that deep nesting cannot exhaust the thread's
// stack.
bool writable(const JSON& object) {
  std::vector<std::pair<const JSON*, std::size_t>> pending{{&object, 1}};
  while (!pending.empty()) {
    auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
    if (value->is_structured()) {
      if (depth > kMaxJSONNestingDepth) return false;
      for (const JSON& element : *value) pending.emplace_back(&element, depth + 1);
    }
  }
  return true;
}

// Collects the text, giving up once it grows beyond its limit.
class BoundedText : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  struct Overflow {};

  BoundedText(std::string& text, std::size_t maxLength) : text_(text), maxLength_(maxLength) {}

  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t length) override {
    if (length > maxLength_ - text_.size()) throw Overflow{};
    text_.append(s, length);
  }

 private:
  std::string& text_;
  std::size_t maxLength_;
};

// Builds the document like the library's own DOM parser, but refuses nesting beyond the limit,
// which the library would otherwise take to any depth (and later walk recursively).
class DepthBoundedBuilder : public nlohmann::detail::json_sax_dom_parser<JSON> {
 public:
  explicit DepthBoundedBuilder(JSON& root)
      : nlohmann::detail::json_sax_dom_parser<JSON>(root, /*allow_exceptions_=*/false) {}

  bool start_object(std::size_t elements) {
    return enter() && nlohmann::detail::json_sax_dom_parser<JSON>::start_object(elements);
  }
  bool start_array(std::size_t elements) {
    return enter() && nlohmann::detail::json_sax_dom_parser<JSON>::start_array(elements);
  }
  bool end_object() {
    --depth_;
    return nlohmann::detail::json_sax_dom_parser<JSON>::end_object();
  }
  bool end_array() {
    --depth_;
    return nlohmann::detail::json_sax_dom_parser<JSON>::end_array();
  }

 private:
  bool enter() { return ++depth_ <= kMaxJSONNestingDepth; }

  std::size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> dataWithJSONObject(const JSON& object, JSONWriting writing,
                                              std::size_t maxLength) {
  if (!writable(object)) return std::nullopt;
  std::string text;
  try {
    // Strict: text that is not valid UTF-8 fails instead of being replaced.
    nlohmann::detail::serializer<JSON> serializer(std::make_shared<BoundedText>(text, maxLength),
                                                  ' ', JSON::error_handler_t::strict);
    const bool pretty = writing == JSONWriting::prettyPrinted;
    serializer.dump(object, pretty, /*ensure_ascii=*/false, pretty ? 2 : 0);
  } catch (const BoundedText::Overflow&) {
    return std::nullopt;
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
  return text;
}

std::optional<JSON> JSONObjectWithData(std::string_view data) {
  // Without exceptions: anything but exactly one JSON text (with surrounding whitespace) is
  // discarded.
  JSON parsed;
  DepthBoundedBuilder builder(parsed);
  try {
    if (!JSON::sax_parse(data.begin(), data.end(), &builder)) return std::nullopt;
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace ravo::foundation
