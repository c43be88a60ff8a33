#include "platform/foundation/device_settings.h"

#include <fstream>
#include <sstream>
#include <string>

#include "platform/foundation/app_group_container.h"

namespace ravo::foundation {

std::optional<JSON> deviceSetting(std::string_view key) {
  std::ifstream file(deviceRoot() / "device.json", std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  auto device = JSONObjectWithData(text.str());
  if (!device || !device->is_object()) return std::nullopt;
  auto member = device->find(std::string(key));
  if (member == device->end()) return std::nullopt;
  return *member;
}

}  // namespace ravo::foundation
