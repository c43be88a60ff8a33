#include "platform/foundation/json_serialization.h"

#include <array>
#include <cmath>
#include <ostream>
#include <streambuf>
#include <utility>
#include <vector>

namespace ravo::foundation {
namespace {

// True when every number in `object` is finite and no array or object lies deeper than the
// nesting limit. Walks with an explicit stack so that deep nesting cannot exhaust the thread's
// stack; the library's writer, which recurses, only ever meets a value that passed.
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

// Collects the text in `text`, and throws TooLong rather than take it beyond `maxLength`
// bytes; the stream passes that on, so that the writer stops there and memory stays bounded by
// the limit.
class BoundedText : public std::streambuf {
 public:
  struct TooLong {};

  BoundedText(std::string& text, std::size_t maxLength) : text_(text), maxLength_(maxLength) {
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

 protected:
  int_type overflow(int_type c) override {
    flush();
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
  }

  std::streamsize xsputn(const char* s, std::streamsize count) override {
    const auto length = static_cast<std::size_t>(count);
    if (count <= epptr() - pptr()) {
      traits_type::copy(pptr(), s, length);
      pbump(static_cast<int>(count));
      return count;
    }
    flush();
    if (length > maxLength_ - text_.size()) throw TooLong{};
    text_.append(s, length);
    return count;
  }

  int sync() override {
    flush();
    return 0;
  }

 private:
  // Moves the buffered text to `text`.
  void flush() {
    const auto buffered = static_cast<std::size_t>(pptr() - pbase());
    if (buffered > maxLength_ - text_.size()) throw TooLong{};
    text_.append(pbase(), buffered);
    setp(buffer_.data(), buffer_.data() + buffer_.size());
  }

  std::string& text_;
  std::size_t maxLength_;
  std::array<char, 16 * 1024> buffer_;
};

// Thrown by the parse callback at the first array or object deeper than the limit, so that
// the parse stops there.
struct NestedTooDeep {};

}  // namespace

std::optional<std::string> dataWithJSONObject(const JSON& object, JSONWriting writing,
                                              std::size_t maxLength) {
  if (!writable(object)) return std::nullopt;
  std::string text;
  BoundedText bounded(text, maxLength);
  std::ostream stream(&bounded);
  // The stream passes on what its buffer throws instead of only marking itself bad.
  stream.exceptions(std::ios::badbit);
  try {
    // The library's stream writer is strict: text that is not valid UTF-8 fails instead of
    // being replaced. A width asks it to pretty-print, indenting by that many fill characters.
    if (writing == JSONWriting::prettyPrinted) stream.width(2);
    stream << object;
    stream.flush();
  } catch (const BoundedText::TooLong&) {
    return std::nullopt;
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
  return text;
}

std::optional<JSON> JSONObjectWithData(std::string_view data, JSONReadingFailure* failure) {
  // The callback learns of every array and object as it starts, with the number of those
  // around it.
  const JSON::parser_callback_t bounded = [](int depth, JSON::parse_event_t event, JSON&) {
    const bool starts =
        event == JSON::parse_event_t::object_start || event == JSON::parse_event_t::array_start;
    if (starts && static_cast<std::size_t>(depth) >= kMaxJSONNestingDepth) throw NestedTooDeep{};
    return true;
  };
  auto refuse = [failure](JSONReadingFailure why) {
    if (failure) *failure = why;
    return std::nullopt;
  };
  try {
    // Without exceptions of its own: anything but exactly one JSON text (with surrounding
    // whitespace) is discarded.
    JSON parsed = JSON::parse(data.begin(), data.end(), bounded, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) return refuse(JSONReadingFailure::notJSON);
    return parsed;
  } catch (const NestedTooDeep&) {
    return refuse(JSONReadingFailure::nestedTooDeep);
  } catch (const JSON::exception&) {
    return refuse(JSONReadingFailure::notJSON);
  }
}

std::optional<JSON> JSONObjectWithData(std::string_view data) {
  return JSONObjectWithData(data, nullptr);
}

}  // namespace ravo::foundation
