// A presentation time as a rational number with flags, as the phone's media times carry it.
#pragma once

#include <cstdint>

namespace ravo::media {

struct MediaTime {
  enum Flags : std::uint32_t {
    kValid = 1,
    kHasBeenRounded = 2,
    kPositiveInfinity = 4,
    kNegativeInfinity = 8,
    kIndefinite = 16,
  };

  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;  // no kValid: an invalid time

  static MediaTime make(std::int64_t value, std::int32_t timescale) {
    return MediaTime{value, timescale, kValid};
  }
  static MediaTime invalid() { return MediaTime{}; }
  static MediaTime indefinite() { return MediaTime{0, 0, kValid | kIndefinite}; }
  static MediaTime positiveInfinity() { return MediaTime{0, 0, kValid | kPositiveInfinity}; }
  static MediaTime negativeInfinity() { return MediaTime{0, 0, kValid | kNegativeInfinity}; }

  // Seconds as a 64-bit float: NaN for an invalid or indefinite time (or a zero timescale),
  // +/- infinity for the infinite ones.
  double seconds() const;
};

}  // namespace ravo::media
