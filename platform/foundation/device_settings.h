// What the device's settings and hardware answer: the members of $DEVICE_ROOT/device.json.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/json_serialization.h"

namespace ravo::foundation {

// The member `key` of the device file's top-level object, read afresh; none when the file is
// missing, is not one JSON object, or has no such member.
std::optional<JSON> deviceSetting(std::string_view key);

}  // namespace ravo::foundation
