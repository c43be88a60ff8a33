/*
 * Implements the random sources. The system source fills 64 bits from a getrandom-like function,
 * keeps the top 54 of them and retries any step above 2^53; it then scales the step onto the
 * closed range. The seeded source draws steps over that same range from a Mersenne Twister engine.
 * One process-wide source is guarded by a mutex, built lazily on request and replaceable by tests.
 */
#include "platform/foundation/random_source.h"

#include <sys/random.h>

#include <cerrno>
#include <mutex>

namespace ravo::foundation {
namespace {

constexpr std::uint64_t kSteps = std::uint64_t{1} << 53;  // the doubles' precision

// `step` in [0, kSteps] onto [low, high]: both ends are reached.
double scale(std::uint64_t step, double low, double high) {
  // A NaN bound also makes the comparison false, so it returns low.
  if (!(high > low)) return low;
  // Returning high directly guarantees the top end, which low + (high - low) * 1.0 can miss by
  // rounding.
  if (step == kSteps) return high;
  return low + (high - low) * (static_cast<double>(step) / static_cast<double>(kSteps));
}

class SystemRandomSource : public RandomSource {
 public:
  explicit SystemRandomSource(GetRandomFunction getRandom) : getRandom_(getRandom) {}

  std::optional<double> uniform(double low, double high) override {
    // Uniform over kSteps + 1 values: 54 random bits, those above kSteps rejected.
    while (true) {
      std::uint64_t bits = 0;
      if (!fill(&bits, sizeof bits)) return std::nullopt;
      // Dropping 10 of the 64 bits leaves steps in [0, 2^54); only 0 through 2^53 are kept, so
      // just under half of all draws are retried.
      std::uint64_t step = bits >> 10;
      if (step <= kSteps) return scale(step, low, high);
    }
  }

 private:
  bool fill(void* buffer, std::size_t size) const {
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
      ssize_t got = getRandom_(bytes, size, 0);
      // Only an interrupted call is retried; any other error, or zero bytes, ends the draw instead
      // of looping.
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;  // refused (ENOSYS under a sandbox, say): no number at all
      bytes += got;
      size -= static_cast<std::size_t>(got);
    }
    return true;
  }

  GetRandomFunction getRandom_;
};

std::mutex& installedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<RandomSource>& installed() {
  static auto* source = new std::shared_ptr<RandomSource>;  // outlives threads at exit
  return *source;
}

}  // namespace

std::shared_ptr<RandomSource> randomSource() {
  std::lock_guard lock(installedMutex());
  // Builds the system source on the first request, and again after a test installed none.
  if (!installed()) installed() = makeSystemRandomSource(&::getrandom);
  return installed();
}

void installRandomSource(std::shared_ptr<RandomSource> source) {
  std::lock_guard lock(installedMutex());
  installed() = std::move(source);
}

std::shared_ptr<RandomSource> makeSystemRandomSource(GetRandomFunction getRandom) {
  return std::make_shared<SystemRandomSource>(getRandom);
}

std::optional<double> SeededRandomSource::uniform(double low, double high) {
  std::uniform_int_distribution<std::uint64_t> steps(0, kSteps);
  return scale(steps(engine_), low, high);
}

std::optional<double> ScriptedRandomSource::uniform(double low, double high) {
  // An empty script returns low, which also keeps the modulo below from dividing by zero.
  if (fractions_.empty()) return low;
  double fraction = fractions_[next_++ % fractions_.size()];
  return low + (high - low) * fraction;
}

}  // namespace ravo::foundation
