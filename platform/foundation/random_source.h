// Random numbers: the system's generator (the kernel's, through getrandom) draws uniformly over a
// closed range of doubles. A draw can fail (no getrandom in a sandbox, say): it then gives no
// number, never a made-up one. Tests may install a source of their own, seeded, scripted or
// failing.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace ravo::foundation {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number drawn uniformly from [low, high], both ends included (low when high <= low); none
  // when the source cannot draw.
  virtual std::optional<double> uniform(double low, double high) = 0;
};

// The installed source: the system's generator unless a test installed another.
std::shared_ptr<RandomSource> randomSource();
// For tests: installs `source` process-wide; none restores the system's generator.
void installRandomSource(std::shared_ptr<RandomSource> source);

// The system's generator over a getrandom(2)-like call; tests hand in one that fails.
using GetRandomFunction = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);
std::shared_ptr<RandomSource> makeSystemRandomSource(GetRandomFunction getRandom);

// A reproducible source for tests.
class SeededRandomSource : public RandomSource {
 public:
  explicit SeededRandomSource(std::uint64_t seed) : engine_(seed) {}
  std::optional<double> uniform(double low, double high) override;

 private:
  std::mt19937_64 engine_;
};

// A scripted source for tests: the n-th draw returns low + (high - low) * fractions[n], cycling.
class ScriptedRandomSource : public RandomSource {
 public:
  explicit ScriptedRandomSource(std::vector<double> fractions) : fractions_(std::move(fractions)) {}
  std::optional<double> uniform(double low, double high) override;

 private:
  std::vector<double> fractions_;
  std::size_t next_ = 0;
};

// A source for tests that never draws, as the system's does when the kernel refuses.
class FailingRandomSource : public RandomSource {
 public:
  std::optional<double> uniform(double, double) override { return std::nullopt; }
};

}  // namespace ravo::foundation
