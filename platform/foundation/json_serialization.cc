#include "platform/foundation/json_serialization.h"

#include <cmath>
#include <vector>

namespace ravo::foundation {
namespace {

// True when every number in `object` is finite. Walks with an explicit stack so that deep
// nesting cannot exhaust the thread's stack.
bool allNumbersFinite(const JSON& object) {
  std::vector<const JSON*> pending{&object};
  while (!pending.empty()) {
    const JSON* value = pending.back();
    pending.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) return false;
    if (value->is_structured()) {
      for (const JSON& element : *value) pending.push_back(&element);
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> dataWithJSONObject(const JSON& object, JSONWriting writing) {
  if (!allNumbersFinite(object)) return std::nullopt;
  try {
    // Strict: text that is not valid UTF-8 fails instead of being replaced.
    return object.dump(writing == JSONWriting::prettyPrinted ? 2 : -1, ' ', false,
                       JSON::error_handler_t::strict);
  } catch (const JSON::exception&) {
    return std::nullopt;
  }
}

std::optional<JSON> JSONObjectWithData(std::string_view data) {
  // Without exceptions: anything but exactly one JSON text (with surrounding whitespace) is
  // discarded.
  JSON parsed = JSON::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace ravo::foundation
