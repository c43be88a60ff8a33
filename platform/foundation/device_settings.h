// What the device's settings and hardware answer: the members of $DEVICE_ROOT/device.json.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/json_serialization.h"

namespace ravo::foundation {

// The device file is a small settings file; a larger one, or anything but a regular file,
// reads as no file at all.
inline constexpr std::size_t kDeviceFileReadLimit = 1024 * 1024;

// The member `key` of the device file's top-level object, as the file holds it now; none when
// the file is missing, unreadable (see readRegularFile), larger than kDeviceFileReadLimit, not
// one JSON object (nesting limits included), or has no such member. The file is parsed again
// only when it has changed since the last question.
std::optional<JSON> deviceSetting(std::string_view key);

// Why the device file reads as no file at all, as a short English sentence that names the file:
// it is missing or cannot be read (see readRegularFile), is larger than kDeviceFileReadLimit, is
// no JSON text (cut short, say), nests deeper than kMaxJSONNestingDepth, or holds another value
// than an object. None when the file holds one JSON object.
std::optional<std::string> deviceFileProblem();

}  // namespace ravo::foundation
