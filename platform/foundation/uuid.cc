/*
 * Draws 16 random bytes with libuuid and prints them as 36 upper-case characters plus NUL.
 */
#include "platform/foundation/uuid.h"

#include <uuid/uuid.h>

namespace ravo::foundation {

UUID::UUID() { uuid_generate_random(bytes_.data()); }

std::string UUID::UUIDString() const {
  char text[37];
  uuid_unparse_upper(bytes_.data(), text);
  return text;
}

}  // namespace ravo::foundation
