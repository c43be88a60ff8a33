// Location services: whether they are on and authorised, and a location manager with a delegate,
// a desired accuracy, its cached position and a one-shot position request.
//
// The device behind them is a LocationService (location_service.h). A manager never blocks: a
// one-shot request is answered later through the delegate, on the location service's own
// thread, or never when the device gives no fix.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo::location {

struct CLLocationCoordinate2D {
  double latitude = 0.0;
  double longitude = 0.0;
};

class CLLocation {
 public:
  CLLocation(double latitude, double longitude) : coordinate_{latitude, longitude} {}
  const CLLocationCoordinate2D& coordinate() const { return coordinate_; }

 private:
  CLLocationCoordinate2D coordinate_;
};

// Raw values as the platform defines them.
enum class CLAuthorizationStatus : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorizedAlways = 3,
  authorizedWhenInUse = 4,
};

using CLLocationAccuracy = double;
inline constexpr CLLocationAccuracy kCLLocationAccuracyBest = -1.0;
inline constexpr CLLocationAccuracy kCLLocationAccuracyKilometer = 1000.0;

// A failure of the location service.
struct CLError {
  enum Code : int { locationUnknown = 0, denied = 1 };
  Code code = locationUnknown;
  std::string localizedDescription;
};

class CLLocationManager;

// Receives a manager's answers. A manager refers to its delegate weakly: the delegate must be
// owned by a std::shared_ptr by the time the manager is asked for a position, and an answer for
// a delegate that no longer exists is dropped. While an answer is delivered the delegate is held.
class CLLocationManagerDelegate : public std::enable_shared_from_this<CLLocationManagerDelegate> {
 public:
  virtual ~CLLocationManagerDelegate() = default;
  virtual void locationManager(CLLocationManager& manager,
                               const std::vector<CLLocation>& didUpdateLocations) {
    (void)manager;
    (void)didUpdateLocations;
  }
  virtual void locationManager(CLLocationManager& manager, const CLError& didFailWithError) {
    (void)manager;
    (void)didFailWithError;
  }
};

class CLLocationManager {
 public:
  // Asks the installed location service.
  static bool locationServicesEnabled();
  static CLAuthorizationStatus authorizationStatus();

  CLLocationManager();
  // A request still pending is dropped; an answer being delivered on another thread is waited
  // for, unless the manager is destroyed from within that answer.
  ~CLLocationManager();
  CLLocationManager(const CLLocationManager&) = delete;
  CLLocationManager& operator=(const CLLocationManager&) = delete;

  void setDelegate(CLLocationManagerDelegate* delegate);
  CLLocationManagerDelegate* delegate() const;
  void setDesiredAccuracy(CLLocationAccuracy accuracy);
  CLLocationAccuracy desiredAccuracy() const;

  // The most recent position: the last one this manager received, otherwise the device's
  // cached one; none when there is neither.
  std::optional<CLLocation> location() const;

  // Asks for one position; the delegate is told once, on the service's thread, through
  // didUpdateLocations or didFailWithError, or never when the device has no fix.
  void requestLocation();

  struct Core;  // the part that pending answers refer to

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace ravo::location
