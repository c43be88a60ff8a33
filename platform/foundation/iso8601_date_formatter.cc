/*
 * Formats a time point as UTC text to whole seconds: it splits the instant into a calendar day and
 * a time within that day and prints both, ending with "Z".
 */
#include "platform/foundation/iso8601_date_formatter.h"

#include <cstdio>

namespace ravo::foundation {

std::string ISO8601DateFormatter::stringFromDate(std::chrono::system_clock::time_point date) const {
  using namespace std::chrono;
  // Flooring rounds down, before 1970 too, so one millisecond before the epoch gives 23:59:59 of
  // the previous day.
  auto seconds = floor<std::chrono::seconds>(date);
  // Flooring to days keeps the time of day in [0, 24h).
  auto days = floor<std::chrono::days>(seconds);
  year_month_day calendarDate(days);
  hh_mm_ss time(seconds - days);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ",
                static_cast<int>(calendarDate.year()), static_cast<unsigned>(calendarDate.month()),
                static_cast<unsigned>(calendarDate.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace ravo::foundation
