/*
 * Checks 100 fresh UUIDs for the upper-case hex layout with dashes, the version and variant
 * digits, and no repeats.
 */
#include "platform/foundation/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace ravo::foundation {
namespace {

TEST(UUIDTest, RandomVersionFourInUpperCase) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string text = UUID().UUIDString();
    ASSERT_EQ(text.size(), 36u);
    for (std::size_t p = 0; p < text.size(); ++p) {
      // Dashes sit at 8, 13, 18 and 23, which splits the text into groups of 8-4-4-4-12 hex
      // digits.
      bool dash = p == 8 || p == 13 || p == 18 || p == 23;
      EXPECT_TRUE(dash ? text[p] == '-'
                       : std::isxdigit(static_cast<unsigned char>(text[p])) &&
                             !std::islower(static_cast<unsigned char>(text[p])))
          << text;
    }
    EXPECT_EQ(text[14], '4') << "version 4";
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << "RFC 4122 variant";
    seen.insert(text);
  }
  // Any duplicate among the 100 would leave the set smaller than 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace ravo::foundation
