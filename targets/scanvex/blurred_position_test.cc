// Blurring, and position requests against a location service that the tests steer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/foundation/random_source.h"
#include "platform/location/fake_location_service.h"
#include "targets/scanvex/broadcast_location_resolver.h"
#include "targets/scanvex/sample_handler.h"

namespace scanvex {
namespace {

using namespace std::chrono_literals;
using ravo::foundation::ScriptedRandomSource;
using ravo::location::CLAuthorizationStatus;
using ravo::location::CLLocation;
using ravo::location::FakeLocationService;

// The using-declarations make these SampleHandler members public, so the tests can call them
// directly.
class PositionHandler : public SampleHandler {
 public:
  using SampleHandler::locationResolver;
  using SampleHandler::randomizeLocation;
  using SampleHandler::resolveCurrentLocation;
};

// The largest latitude change in degrees, 1000 / 111320 ≈ 0.008983: a full 1000 m drawn due north
// or south.
constexpr double kMaxLatitudeOffset = 1000.0 / 111320.0;

// ---- Blurring ----------------------------------------------------------------------------

class BlurTest : public ::testing::Test {
 protected:
  // Clears the scripted source after each test, so the next test does not consume leftover draws.
  void TearDown() override { ravo::foundation::installRandomSource(nullptr); }
  // Draws: the distance as a fraction of 1000 m, then the bearing as a fraction of 2π.
  void script(double distanceFraction, double bearingFraction) {
    // Two draws in order, as fractions of each range: the distance fraction times 1000 m, then the
    // bearing fraction times 2π. For example, (1.0, 0.25) gives 1000 m at π/2, due north.
    ravo::foundation::installRandomSource(std::make_shared<ScriptedRandomSource>(
        std::vector<double>{distanceFraction, bearingFraction}));
  }
  std::shared_ptr<PositionHandler> handler = std::make_shared<PositionHandler>();
};

TEST_F(BlurTest, LeavesAbsentAndZeroPositionsAsTheyAre) {
  // Scripted only to show that no draw is taken: every case below returns before the random source
  // is read.
  script(1.0, 0.25);
  struct Case {
    std::optional<double> latitude, longitude;
  };
  // -0.0 compares equal to 0.0, so the last case also counts as the 0/0 position and comes back
  // unchanged.
  const Case cases[] = {
      {std::nullopt, 139.7}, {35.6, std::nullopt}, {std::nullopt, std::nullopt}, {0.0, 0.0},
      {-0.0, 0.0},
  };
  for (const Case& c : cases) {
    auto [latitude, longitude] = handler->randomizeLocation(c.latitude, c.longitude);
    EXPECT_EQ(latitude, c.latitude);
    EXPECT_EQ(longitude, c.longitude);
  }
}

TEST_F(BlurTest, MovesEastAndNorthByTheDrawnDistance) {
  struct Case {
    double latitude, longitude, distanceFraction, bearingFraction;
    double expectedLatitude, expectedLongitude;
  };
  // 1000 m as degrees at 111320 m per degree, used both for a full northward move and for an
  // eastward move on the equator.
  const double east = 1000.0 / 111320.0;
  // At 60° cos is 0.5, so a longitude degree spans 55660 m and 1000 m east is about 0.017966°,
  // twice the equatorial value.
  const double eastAt60 = 1000.0 / (111320.0 * std::cos(60.0 * std::numbers::pi / 180.0));
  // Fourth case: 500 m at bearing π. cos π = -1 moves it west by 500 / (111320·cos 35°). sin π ≈
  // 1.2e-16 leaves a latitude shift far inside the 1e-9 tolerance.
  const Case cases[] = {
      {0.0, 10.0, 1.0, 0.0, 0.0, 10.0 + east},        // latitude 0 still blurs
      {0.0, 10.0, 1.0, 0.25, east, 10.0},             // π/2: north
      {60.0, 10.0, 1.0, 0.0, 60.0, 10.0 + eastAt60},  // a degree of longitude is shorter
      {35.0, 139.0, 0.5, 0.5, 35.0,
       139.0 - 500.0 / (111320.0 * std::cos(35.0 * std::numbers::pi / 180.0))},
      {35.0, 139.0, 0.0, 0.3, 35.0, 139.0},  // a distance of 0 changes nothing
      // At the pole the metres per degree of longitude fall to the 0.1 floor; nothing is clamped.
      {90.0, 0.0, 1.0, 0.0, 90.0, 10000.0},
      {90.0, 0.0, 1.0, 0.25, 90.0 + east, 0.0},
  };
  for (const Case& c : cases) {
    script(c.distanceFraction, c.bearingFraction);
    auto [latitude, longitude] = handler->randomizeLocation(c.latitude, c.longitude);
    ASSERT_TRUE(latitude && longitude);
    EXPECT_NEAR(*latitude, c.expectedLatitude, 1e-9) << c.latitude << "," << c.longitude;
    // The wider tolerance suits longitudes as large as 10000, where a double's rounding error is
    // far above 1e-9.
    EXPECT_NEAR(*longitude, c.expectedLongitude, 1e-6) << c.latitude << "," << c.longitude;
  }
}

TEST_F(BlurTest, StaysWithinTheLimitOverManyDraws) {
  // Passing nullptr installs the system's generator, so these draws are real rather than scripted.
  ravo::foundation::installRandomSource(nullptr);  // the system's generator
  const double latitude = 35.6812, longitude = 139.7671;
  // The same projection the blur uses, so offsets in degrees can be turned back into metres.
  const double metersPerLongitudeDegree = 111320.0 * std::cos(latitude * std::numbers::pi / 180.0);
  double farthest = 0.0;
  for (int i = 0; i < 20000; ++i) {
    auto [blurredLatitude, blurredLongitude] = handler->randomizeLocation(latitude, longitude);
    ASSERT_TRUE(blurredLatitude && blurredLongitude);
    double north = (*blurredLatitude - latitude) * 111320.0;
    double east = (*blurredLongitude - longitude) * metersPerLongitudeDegree;
    ASSERT_LE(std::abs(*blurredLatitude - latitude), kMaxLatitudeOffset + 1e-12);
    double meters = std::hypot(north, east);
    // The recovered distance stays within 1000 m, with 1e-6 allowed for rounding through the
    // trigonometry.
    ASSERT_LE(meters, 1000.0 + 1e-6);
    farthest = std::max(farthest, meters);
  }
  // With the distance drawn uniformly, each draw falls below 900 m with probability 0.9, so all
  // 20000 doing so (0.9^20000) is negligible.
  EXPECT_GT(farthest, 900.0);  // the draws do spread over the range
}

// Draws a distance of 1000 m, then fails: the bearing cannot be had.
class FailingAfterOneDraw : public ravo::foundation::RandomSource {
 public:
  // The first call returns the top of its range, 1000 m; every later call fails, so the bearing
  // draw is the one that fails.
  std::optional<double> uniform(double, double high) override {
    if (draws_++ > 0) return std::nullopt;
    return high;
  }

 private:
  int draws_ = 0;
};

TEST_F(BlurTest, WithoutRandomnessSendsNoPositionRatherThanTheExactOne) {
  // Each source must make the blur drop both coordinates rather than return the exact position.
  const std::shared_ptr<ravo::foundation::RandomSource> sources[] = {
      std::make_shared<ravo::foundation::FailingRandomSource>(),
      std::make_shared<FailingAfterOneDraw>(),
  };
  for (const auto& source : sources) {
    ravo::foundation::installRandomSource(source);
    auto [latitude, longitude] = handler->randomizeLocation(35.6812, 139.7671);
    EXPECT_EQ(latitude, std::nullopt);
    EXPECT_EQ(longitude, std::nullopt);
    // 0/0 and absent positions need no draw and stay as they are.
    EXPECT_EQ(handler->randomizeLocation(0.0, 0.0), Coordinates(0.0, 0.0));
    EXPECT_EQ(handler->randomizeLocation(std::nullopt, 139.0), Coordinates(std::nullopt, 139.0));
  }
}

// ---- Position requests ---------------------------------------------------------------------

struct Answer {
  std::optional<double> latitude, longitude;
  // The thread that ran the completion, so tests can check where an answer was delivered.
  std::thread::id thread;
};

// Collects the answers of one request.
class Answers {
 public:
  // The closure holds a raw this, so the Answers must outlive every call to it. The mutex is there
  // because the answer may come from whatever thread answers.
  std::function<void(std::optional<double>, std::optional<double>)> completion() {
    return [this](std::optional<double> latitude, std::optional<double> longitude) {
      std::lock_guard lock(mutex_);
      answers_.push_back({latitude, longitude, std::this_thread::get_id()});
    };
  }
  // Copies under the lock, so callers read a stable snapshot.
  std::vector<Answer> all() const {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  std::size_t count() const { return all().size(); }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> answers_;
};

// Runs the main queue on this thread until `done` holds or `limit` has passed.
template <typename Predicate>
bool runMainQueueUntil(Predicate done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    // Unlike runMainQueueUntil in the web view tests, this returns false as soon as the deadline
    // passes, without checking done() once more.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    ravo::dispatch::drainMainQueue(std::chrono::steady_clock::now() + 20ms);
  }
  return true;
}

class PositionRequestTest : public ::testing::Test {
 protected:
  // Installing the fake service lets the tests steer whether location services are enabled, the
  // authorisation status, the cached position and every answer.
  void SetUp() override { ravo::location::installLocationService(device); }
  void TearDown() override { ravo::location::installLocationService(nullptr); }

  std::shared_ptr<FakeLocationService> device = std::make_shared<FakeLocationService>();
  // make_shared matters here. resolveCurrentLocation takes weak_from_this(), which is empty for an
  // object that no shared_ptr owns. Without an owner, an answer would never clear the held
  // resolver.
  std::shared_ptr<PositionHandler> handler = std::make_shared<PositionHandler>();
};

TEST_F(PositionRequestTest, WithoutServicesOrAuthorisationAnswersAtOnceWithNoPosition) {
  struct Case {
    bool enabled;
    CLAuthorizationStatus status;
  };
  // Services switched off, or any status other than authorizedAlways and authorizedWhenInUse.
  const Case cases[] = {
      {false, CLAuthorizationStatus::authorizedWhenInUse},
      {true, CLAuthorizationStatus::notDetermined},
      {true, CLAuthorizationStatus::restricted},
      {true, CLAuthorizationStatus::denied},
  };
  // A cached position is available but must not be used when refused.
  device->setCachedLocation(CLLocation(35.0, 139.0));
  for (const Case& c : cases) {
    device->setServicesEnabled(c.enabled);
    device->setAuthorizationStatus(c.status);
    Answers answers;
    handler->resolveCurrentLocation(answers.completion());
    ASSERT_EQ(answers.count(), 1u) << static_cast<int>(c.status);
    EXPECT_FALSE(answers.all()[0].latitude);
    EXPECT_FALSE(answers.all()[0].longitude);
    // Answered synchronously on the caller's thread, before any resolver is made.
    EXPECT_EQ(answers.all()[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(handler->locationResolver());
  }
  // No case ever reaches the device.
  EXPECT_EQ(device->requestCount(), 0u);
}

// An immediate refusal returns before setLocationResolver, so the earlier resolver stays held and
// can still answer.
TEST_F(PositionRequestTest, AnImmediateNoKeepsTheWaitingRequest) {
  Answers waiting;
  handler->resolveCurrentLocation(waiting.completion());
  auto held = handler->locationResolver();
  ASSERT_TRUE(held);

  device->setServicesEnabled(false);
  Answers refused;
  handler->resolveCurrentLocation(refused.completion());
  EXPECT_EQ(refused.count(), 1u);
  EXPECT_EQ(handler->locationResolver(), held);

  // Dropping the test's reference leaves the handler as the resolver's only owner. Its answer
  // still matches the held resolver, reaches the waiting completion and clears the field.
  held.reset();
  device->answerPending({CLLocation(1.0, 2.0)});
  ASSERT_EQ(waiting.count(), 1u);
  EXPECT_EQ(waiting.all()[0].latitude, 1.0);
  EXPECT_EQ(waiting.all()[0].longitude, 2.0);
}

// The cached answer comes from resolver->request(), after setLocationResolver. Because *identity
// is set before that, the answer matches the held resolver and clears it within the call.
TEST_F(PositionRequestTest, ACachedPositionAnswersWithinTheCall) {
  for (auto status :
       {CLAuthorizationStatus::authorizedAlways, CLAuthorizationStatus::authorizedWhenInUse}) {
    device->setAuthorizationStatus(status);
    device->setCachedLocation(CLLocation(35.6812, 139.7671));
    Answers answers;
    handler->resolveCurrentLocation(answers.completion());
    ASSERT_EQ(answers.count(), 1u);
    EXPECT_EQ(answers.all()[0].latitude, 35.6812);
    EXPECT_EQ(answers.all()[0].longitude, 139.7671);
    EXPECT_EQ(answers.all()[0].thread, std::this_thread::get_id());
    EXPECT_FALSE(handler->locationResolver());
  }
  // A cached position needs no request to the device.
  EXPECT_EQ(device->requestCount(), 0u);
}

TEST_F(PositionRequestTest, WithNoAnswerTheTimeoutAnswersOnTheMainQueue) {
  auto start = std::chrono::steady_clock::now();
  Answers answers;
  handler->resolveCurrentLocation(answers.completion());
  EXPECT_EQ(device->requestCount(), 1u);
  EXPECT_TRUE(handler->locationResolver());
  // No answer comes, so only the resolver's timeout, about 2 s later, ends the wait; 1900 ms
  // allows for clock slack.
  ASSERT_TRUE(runMainQueueUntil([&] { return answers.count() > 0; }, 30s));
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 1900ms);
  auto answer = answers.all()[0];
  EXPECT_FALSE(answer.latitude);
  EXPECT_FALSE(answer.longitude);
  EXPECT_EQ(answer.thread, std::this_thread::get_id());  // the thread running the main queue
  EXPECT_FALSE(handler->locationResolver());

  // The resolver that timed out was cleared from the handler, so a late device answer reaches no
  // completion.
  device->answerPending({CLLocation(1.0, 2.0)});  // too late
  EXPECT_EQ(answers.count(), 1u);
}

TEST_F(PositionRequestTest, TheManagersAnswerPassesItsLastLocationOrTheCachedOne) {
  struct Case {
    const char* name;
    std::optional<std::vector<CLLocation>> locations;  // none: a failure
    std::optional<CLLocation> cachedMeanwhile;
    std::optional<double> latitude, longitude;
  };
  // Several locations give the last one. An empty answer or a failure falls back to the position
  // cached when the answer comes, or to none.
  const Case cases[] = {
      {"several", std::vector<CLLocation>{{1, 1}, {2, 2}, {3.5, 4.5}}, std::nullopt, 3.5, 4.5},
      {"empty, none cached", std::vector<CLLocation>{}, std::nullopt, std::nullopt, std::nullopt},
      {"empty, cached", std::vector<CLLocation>{}, CLLocation(7, 8), 7, 8},
      {"failure, none cached", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"failure, cached", std::nullopt, CLLocation(7, 8), 7, 8},
  };
  for (const Case& c : cases) {
    // Cleared before the request so the call cannot answer from cache. The case's cached position
    // is set only while the request is pending.
    device->setCachedLocation(std::nullopt);
    Answers answers;
    handler->resolveCurrentLocation(answers.completion());
    device->setCachedLocation(c.cachedMeanwhile);
    if (c.locations) {
      device->answerPending(*c.locations);
    } else {
      device->failPending();
    }
    ASSERT_EQ(answers.count(), 1u) << c.name;
    EXPECT_EQ(answers.all()[0].latitude, c.latitude) << c.name;
    EXPECT_EQ(answers.all()[0].longitude, c.longitude) << c.name;
    EXPECT_FALSE(handler->locationResolver()) << c.name;
  }
}

TEST_F(PositionRequestTest, AnAnswerAndTheTimeoutReachTheCompletionOnce) {
  // Answer first, then the timeout.
  Answers answered;
  handler->resolveCurrentLocation(answered.completion());
  device->answerPending({CLLocation(1, 2)});
  // The predicate never holds, so this runs the main queue for the full 2.5 s, long enough for the
  // timeout to fire after the answer.
  runMainQueueUntil([] { return false; }, 2500ms);
  EXPECT_EQ(answered.count(), 1u);

  // Timeout first, then a late answer from a resolver kept alive beyond its answer.
  Answers timedOut;
  handler->resolveCurrentLocation(timedOut.completion());
  // The test's reference keeps the resolver alive after its timeout answer, so the later finish
  // and locationManager calls reach a live resolver and are refused by its once-only didComplete.
  auto kept = handler->locationResolver();
  ASSERT_TRUE(runMainQueueUntil([&] { return timedOut.count() > 0; }, 30s));
  kept->finish(CLLocation(1, 2));
  // The throwaway manager is destroyed at the end of this statement.
  kept->locationManager(*std::make_unique<ravo::location::CLLocationManager>(),
                        std::vector<CLLocation>{CLLocation(3, 4)});
  EXPECT_EQ(timedOut.count(), 1u);
  // The timeout's answer, with no position, is the only one.
  EXPECT_FALSE(timedOut.all()[0].latitude);
}

TEST_F(PositionRequestTest, ASecondRequestReleasesTheWaitingFirst) {
  Answers first, second;
  handler->resolveCurrentLocation(first.completion());
  std::weak_ptr<BroadcastLocationResolver> firstResolver = handler->locationResolver();
  handler->resolveCurrentLocation(second.completion());
  // The swap in setLocationResolver released the first resolver, whose only owner was the handler.
  EXPECT_TRUE(firstResolver.expired());
  EXPECT_NE(handler->locationResolver(), nullptr);

  // Two requests were pending at the device, but the first resolver is gone, so only the second
  // one's answer counts.
  EXPECT_EQ(device->answerPending({CLLocation(5, 6)}), 2u);  // the first one's goes nowhere
  runMainQueueUntil([] { return false; }, 2500ms);           // and so does its timeout
  EXPECT_EQ(first.count(), 0u);
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.all()[0].latitude, 5);
  // The second resolver's own answer cleared the handler's field.
  EXPECT_FALSE(handler->locationResolver());
}

}  // namespace
}  // namespace scanvex
