// Universally unique identifiers: random (version 4) UUIDs from libuuid.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace ravo::foundation {

class UUID {
 public:
  // A new random UUID.
  UUID();

  // The textual form in upper case, as the platform writes it:
  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
  std::string UUIDString() const;

  bool operator==(const UUID& other) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace ravo::foundation
