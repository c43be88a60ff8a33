/*
 * Implements the location manager on top of the installed LocationService. Its mutable state lives
 * in a shared Core so that pending callbacks never point at a destroyed manager. Each request
 * hands the service a callback that holds Core only weakly. Delivery locks the delegate through a
 * weak reference and skips the answer if the manager or the delegate is gone. The destructor
 * clears owner and then waits out any delivery running on another thread.
 */
#include "platform/location/location_manager.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/location/location_service.h"

namespace ravo::location {

struct CLLocationManager::Core {
  std::shared_ptr<LocationService> service;
  mutable std::mutex mutex;
  std::condition_variable delivered;
  CLLocationManager* owner = nullptr;  // none once the manager is gone
  CLLocationManagerDelegate* delegate = nullptr;
  std::weak_ptr<CLLocationManagerDelegate> delegateRef;
  bool delegateRefTaken = false;
  CLLocationAccuracy accuracy = kCLLocationAccuracyBest;
  std::optional<CLLocation> received;
  // Set to the delivering thread while a delegate call runs; the destructor waits on delivered
  // until it is cleared.
  std::optional<std::thread::id> deliveringOn;

  // The weak reference to the delegate, taken as soon as a shared_ptr owns it. Mutex held.
  void takeDelegateRef() {
    if (delegate && !delegateRefTaken) {
      delegateRef = delegate->weak_from_this();
      // weak_from_this is empty until a shared_ptr owns the delegate, so the flag stays false and
      // the next requestLocation tries again.
      delegateRefTaken = !delegateRef.expired();
    }
  }

  // On the service's thread: tells the delegate, holding it (and so usually the manager that
  // it owns) for the length of the call.
  static void deliver(const std::shared_ptr<Core>& core, const LocationAnswer& answer) {
    std::shared_ptr<CLLocationManagerDelegate> delegate;
    CLLocationManager* manager;
    {
      std::lock_guard lock(core->mutex);
      manager = core->owner;
      // Manager or delegate gone: the answer is dropped and received is left unchanged.
      if (!manager) return;
      delegate = core->delegateRef.lock();
      if (!delegate) return;
      if (auto* locations = std::get_if<std::vector<CLLocation>>(&answer);
          locations && !locations->empty()) {
        // Only the last position of a non-empty list is kept: answers (1, 1), (2, 3) make
        // location() report (2, 3).
        core->received = locations->back();
      }
      core->deliveringOn = std::this_thread::get_id();
    }
    // The lock is released before calling the delegate, so the delegate can call manager methods,
    // which take the same mutex.
    if (auto* locations = std::get_if<std::vector<CLLocation>>(&answer)) {
      delegate->locationManager(*manager, *locations);
    } else {
      delegate->locationManager(*manager, std::get<CLError>(answer));
    }
    {
      std::lock_guard lock(core->mutex);
      core->deliveringOn.reset();
    }
    // Wakes a destructor on another thread that is waiting for this delivery to end.
    core->delivered.notify_all();
    delegate.reset();  // may end the delegate and its manager, here, with no lock held
  }
};

bool CLLocationManager::locationServicesEnabled() {
  return installedLocationService()->servicesEnabled();
}

CLAuthorizationStatus CLLocationManager::authorizationStatus() {
  return installedLocationService()->authorizationStatus();
}

CLLocationManager::CLLocationManager() : core_(std::make_shared<Core>()) {
  core_->service = installedLocationService();
  core_->owner = this;
}

CLLocationManager::~CLLocationManager() {
  std::unique_lock lock(core_->mutex);
  core_->owner = nullptr;
  // Clearing owner first stops new deliveries. Waiting is skipped when the destructor runs inside
  // the delegate call, since that thread would wait on itself forever.
  core_->delivered.wait(lock, [this] {
    return !core_->deliveringOn || *core_->deliveringOn == std::this_thread::get_id();
  });
}

void CLLocationManager::setDelegate(CLLocationManagerDelegate* delegate) {
  std::lock_guard lock(core_->mutex);
  core_->delegate = delegate;
  core_->delegateRef.reset();
  core_->delegateRefTaken = false;
  core_->takeDelegateRef();
}

CLLocationManagerDelegate* CLLocationManager::delegate() const {
  std::lock_guard lock(core_->mutex);
  return core_->delegate;
}

void CLLocationManager::setDesiredAccuracy(CLLocationAccuracy accuracy) {
  std::lock_guard lock(core_->mutex);
  core_->accuracy = accuracy;
}

CLLocationAccuracy CLLocationManager::desiredAccuracy() const {
  std::lock_guard lock(core_->mutex);
  return core_->accuracy;
}

std::optional<CLLocation> CLLocationManager::location() const {
  {
    std::lock_guard lock(core_->mutex);
    // A position this manager received takes precedence over the service's cached one.
    if (core_->received) return core_->received;
  }
  return core_->service->cachedLocation();
}

void CLLocationManager::requestLocation() {
  {
    std::lock_guard lock(core_->mutex);
    // Retries taking the weak reference, for a delegate that was set before a shared_ptr owned it.
    core_->takeDelegateRef();
  }
  std::weak_ptr<Core> core = core_;
  // Core is captured weakly, so a pending request keeps nothing alive; once the manager is
  // destroyed, lock() fails and the answer is dropped.
  core_->service->requestLocation([core](LocationAnswer answer) {
    if (auto alive = core.lock()) Core::deliver(alive, answer);
  });
}

}  // namespace ravo::location
