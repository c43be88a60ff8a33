/*
 * Checks the formatter against fixed instants: the epoch, a dropped fraction, a leap day, instants
 * just before 1970 and a date in 1900.
 */
#include "platform/foundation/iso8601_date_formatter.h"

#include <gtest/gtest.h>

namespace ravo::foundation {
namespace {

using namespace std::chrono;

TEST(ISO8601DateFormatterTest, WritesUTCToWholeSecondsWithZ) {
  struct Case {
    system_clock::time_point date;
    const char* text;
  };
  // The 999ms case shows the fraction is dropped rather than rounded to nearest, and the
  // 1ms-before-epoch case shows it rounds down, not toward zero, landing on the last second of
  // 1969.
  const Case cases[] = {
      {system_clock::time_point{}, "1970-01-01T00:00:00Z"},
      {sys_days{2026y / 12 / 16} + 5h + 11min + 54s + 999ms, "2026-12-16T05:11:54Z"},
      {sys_days{2024y / 2 / 29} + 23h + 59min + 59s, "2024-02-29T23:59:59Z"},
      {sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms, "1969-12-31T23:59:59Z"},
      {system_clock::time_point{} - 1ms, "1969-12-31T23:59:59Z"},
      {sys_days{1900y / 1 / 1}, "1900-01-01T00:00:00Z"},
  };
  ISO8601DateFormatter formatter;
  for (const Case& c : cases) EXPECT_EQ(formatter.stringFromDate(c.date), c.text);
}

}  // namespace
}  // namespace ravo::foundation
