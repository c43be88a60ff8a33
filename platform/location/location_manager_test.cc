/*
 * Tests the location manager against the settings-file service in a temporary device, and against
 * the fake service for keeping the last position and dropping answers. RecordingDelegate fulfils a
 * promise with the first answer and the thread it came on. It can also destroy its own manager
 * from inside that answer, which exercises the destructor's same-thread case.
 */
#include "platform/location/location_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/location/device_location_service.h"
#include "platform/location/fake_location_service.h"

namespace ravo::location {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Records what the manager tells it, and can let go of its own manager from within an answer.
class RecordingDelegate : public CLLocationManagerDelegate {
 public:
  // Exactly one of locations or error is set, plus the thread the answer arrived on.
  struct Answer {
    std::optional<std::vector<CLLocation>> locations;
    std::optional<CLError> error;
    std::thread::id thread;
  };

  void locationManager(CLLocationManager& manager,
                       const std::vector<CLLocation>& locations) override {
    record({locations, std::nullopt, std::this_thread::get_id()}, manager);
  }
  void locationManager(CLLocationManager& manager, const CLError& error) override {
    record({std::nullopt, error, std::this_thread::get_id()}, manager);
  }

  // Call at most once per delegate: a second get_future on the same promise throws.
  std::optional<Answer> wait(std::chrono::milliseconds limit) {
    auto future = answered_.get_future();
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  std::unique_ptr<CLLocationManager> ownManager;

 private:
  // Each delegate expects one answer, because a second set_value on the satisfied promise would
  // throw.
  void record(Answer answer, CLLocationManager& manager) {
    if (ownManager) {
      EXPECT_EQ(&manager, ownManager.get());
    }
    // When ownManager is set, the manager's destructor runs here, on the delivering thread, inside
    // the delivery.
    ownManager.reset();  // ends the manager from within its own answer
    answered_.set_value(std::move(answer));
  }
  std::promise<Answer> answered_;
};

class DeviceLocationTest : public ::testing::Test {
 protected:
  // Each test installs a fresh settings-backed service and removes it afterwards.
  void SetUp() override { installLocationService(std::make_shared<DeviceLocationService>()); }
  void TearDown() override { installLocationService(nullptr); }
  void writeDevice(const std::string& text) { device_.writeDeviceFile(text); }

  ravo::testing::TemporaryDevice device_{"location-test"};
};

TEST_F(DeviceLocationTest, WithoutASettingServicesAreOff) {
  // The empty string writes nothing, covering a missing file; the others are an empty object, a
  // non-object "location" and unparsable text.
  for (const char* device : {"", "{}", "{\"location\": 3}", "not json"}) {
    if (*device) writeDevice(device);
    EXPECT_FALSE(CLLocationManager::locationServicesEnabled()) << device;
    EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::notDetermined);
    // A temporary manager's location() falls back to the service's cached position, which is none
    // here.
    EXPECT_FALSE(CLLocationManager().location());
  }
}

TEST_F(DeviceLocationTest, ReportsTheDeviceSettings) {
  writeDevice(R"({"location": {"servicesEnabled": true, "authorization": 3,
                  "cached": {"latitude": 35.6812, "longitude": 139.7671}, "fix": null}})");
  EXPECT_TRUE(CLLocationManager::locationServicesEnabled());
  EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::authorizedAlways);
  auto cached = CLLocationManager().location();
  ASSERT_TRUE(cached);
  EXPECT_DOUBLE_EQ(cached->coordinate().latitude, 35.6812);
  EXPECT_DOUBLE_EQ(cached->coordinate().longitude, 139.7671);

  // Rewriting the file changes the answers at once because the service re-reads it; cached null
  // gives no position.
  writeDevice(R"({"location": {"servicesEnabled": false, "authorization": 2, "cached": null}})");
  EXPECT_FALSE(CLLocationManager::locationServicesEnabled());
  EXPECT_EQ(CLLocationManager::authorizationStatus(), CLAuthorizationStatus::denied);
  EXPECT_FALSE(CLLocationManager().location());
}

TEST_F(DeviceLocationTest, AOneShotRequestAnswersWithTheFixOnTheServiceThread) {
  writeDevice(R"({"location": {"servicesEnabled": true, "authorization": 4, "cached": null,
                  "fix": {"latitude": 1.5, "longitude": -2.5, "afterSeconds": 0.1}}})");
  auto delegate = std::make_shared<RecordingDelegate>();
  // The delegate is owned by a shared_ptr before requestLocation, as the weak reference requires,
  // and the delegate in turn owns the manager.
  delegate->ownManager = std::make_unique<CLLocationManager>();
  CLLocationManager& manager = *delegate->ownManager;
  manager.setDelegate(delegate.get());
  manager.setDesiredAccuracy(kCLLocationAccuracyKilometer);
  EXPECT_EQ(manager.desiredAccuracy(), 1000.0);
  manager.requestLocation();
  auto answer = delegate->wait(10s);
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->locations);
  ASSERT_EQ(answer->locations->size(), 1u);
  EXPECT_EQ(answer->locations->back().coordinate().latitude, 1.5);
  EXPECT_EQ(answer->locations->back().coordinate().longitude, -2.5);
  // The answer comes on the service's serial queue, not on the test thread.
  EXPECT_NE(answer->thread, std::this_thread::get_id());
  // The manager was destroyed inside its own answer without its destructor deadlocking.
  EXPECT_FALSE(delegate->ownManager);  // it let go of its manager inside the answer
}

TEST_F(DeviceLocationTest, AFailingDeviceAnswersWithAnErrorAndNoFixNever) {
  // fails takes precedence over this valid fix.
  writeDevice(R"({"location": {"servicesEnabled": true, "authorization": 4,
                  "fix": {"latitude": 1, "longitude": 2}, "fails": true}})");
  auto failing = std::make_shared<RecordingDelegate>();
  CLLocationManager manager;
  manager.setDelegate(failing.get());
  manager.requestLocation();
  auto answer = failing->wait(10s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->error);

  writeDevice(R"({"location": {"servicesEnabled": true, "authorization": 4, "fix": null}})");
  auto waiting = std::make_shared<RecordingDelegate>();
  CLLocationManager silent;
  silent.setDelegate(waiting.get());
  silent.requestLocation();
  // With no fix the request never answers; the 500 ms wait only bounds the check for silence.
  EXPECT_FALSE(waiting->wait(500ms));
}

TEST(LocationManagerTest, KeepsTheLastPositionAndDropsAnswersForAGoneDelegate) {
  auto device = std::make_shared<FakeLocationService>();
  installLocationService(device);
  device->setCachedLocation(CLLocation(9, 9));

  CLLocationManager manager;
  // Before any answer, location() reports the service's cached (9, 9).
  EXPECT_EQ(manager.location()->coordinate().latitude, 9);
  auto delegate = std::make_shared<RecordingDelegate>();
  manager.setDelegate(delegate.get());
  manager.requestLocation();
  // One pending request is answered with two positions, and the manager keeps the last, (2, 3).
  EXPECT_EQ(device->answerPending({CLLocation(1, 1), CLLocation(2, 3)}), 1u);
  EXPECT_EQ(manager.location()->coordinate().latitude, 2);
  EXPECT_EQ(manager.location()->coordinate().longitude, 3);

  // The manager does not keep its delegate: an answer for one that is gone is dropped.
  auto shortLived = std::make_shared<RecordingDelegate>();
  manager.setDelegate(shortLived.get());
  manager.requestLocation();
  // The delegate's only owner is gone, so the weak reference expires; failPending still counts the
  // request, but the answer is dropped.
  shortLived.reset();
  EXPECT_EQ(device->failPending(), 1u);

  // Nor does the service keep the manager.
  {
    CLLocationManager gone;
    gone.setDelegate(delegate.get());
    // The manager is destroyed while its request is pending; the fake keeps the callback, but the
    // callback finds no Core.
    gone.requestLocation();
  }
  // Counted as answered, yet delegate gets nothing: its promise is already satisfied, so a
  // delivery would throw.
  EXPECT_EQ(device->answerPending({CLLocation(5, 5)}), 1u);
  // Removes the fake installed at the start of the test.
  installLocationService(nullptr);
}

}  // namespace
}  // namespace ravo::location
