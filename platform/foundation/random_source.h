// Random numbers: the system's generator (the kernel's, through getrandom) draws uniformly over a
// closed range of doubles. Tests may install a source of their own, seeded or scripted.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace ravo::foundation {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // A number drawn uniformly from [low, high], both ends included; low when high <= low.
  virtual double uniform(double low, double high) = 0;
};

// The installed source: the system's generator unless a test installed another.
std::shared_ptr<RandomSource> randomSource();
// For tests: installs `source` process-wide; none restores the system's generator.
void installRandomSource(std::shared_ptr<RandomSource> source);

// A reproducible source for tests.
class SeededRandomSource : public RandomSource {
 public:
  explicit SeededRandomSource(std::uint64_t seed) : engine_(seed) {}
  double uniform(double low, double high) override;

 private:
  std::mt19937_64 engine_;
};

// A scripted source for tests: the n-th draw returns low + (high - low) * fractions[n], cycling.
class ScriptedRandomSource : public RandomSource {
 public:
  explicit ScriptedRandomSource(std::vector<double> fractions) : fractions_(std::move(fractions)) {}
  double uniform(double low, double high) override;

 private:
  std::vector<double> fractions_;
  std::size_t next_ = 0;
};

}  // namespace ravo::foundation
