// The device's folders: DEVICE_ROOT stands for the phone, and each app group has a container
// directory inside it that the two executables share.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace ravo::foundation {

// $DEVICE_ROOT, or $XDG_DATA_HOME/ravo-device (~/.local/share/ravo-device) when unset.
std::filesystem::path deviceRoot();

// $DEVICE_ROOT/containers/<groupId>/, created with mode 0700 on first use. None when the
// group id is no plain folder name or the folder cannot be created or used.
std::optional<std::filesystem::path> appGroupContainerPath(std::string_view groupId);

// The folder for this executable's own data (its standard defaults), outside every container:
// $DEVICE_ROOT/apps/<executable name>/, created 0700; none when unusable.
std::optional<std::filesystem::path> processDataPath();

}  // namespace ravo::foundation
