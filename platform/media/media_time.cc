/*
 * Converts a flagged rational time to seconds. Validity and indefiniteness are checked first, so
 * an indefinite time gives NaN even when it also carries an infinity flag.
 */
#include "platform/media/media_time.h"

#include <limits>

namespace ravo::media {

double MediaTime::seconds() const {
  if ((flags & kValid) == 0 || (flags & kIndefinite) != 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if ((flags & kPositiveInfinity) != 0) return std::numeric_limits<double>::infinity();
  if ((flags & kNegativeInfinity) != 0) return -std::numeric_limits<double>::infinity();
  // A zero or negative timescale gives NaN rather than a division.
  if (timescale <= 0) return std::numeric_limits<double>::quiet_NaN();
  return static_cast<double>(value) / static_cast<double>(timescale);
}

}  // namespace ravo::media
