// ISO 8601 dates as the platform's ISO 8601 formatter writes them with its default settings:
// the RFC 3339 internet date-time in UTC, to whole seconds, with the zone designator "Z".
#pragma once

#include <chrono>
#include <string>

namespace ravo::foundation {

class ISO8601DateFormatter {
 public:
  // E.g. "2026-12-16T05:11:54Z"; the fraction of a second is dropped (rounded down, also
  // before 1970).
  std::string stringFromDate(std::chrono::system_clock::time_point date) const;
};

}  // namespace ravo::foundation
