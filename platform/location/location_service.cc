/*
 * Keeps the process's one installed location service behind a mutex and creates the device's own
 * on the first read when none is installed, so a double installed by a test is what later reads
 * return.
 */
#include "platform/location/location_service.h"

#include <mutex>

#include "platform/location/device_location_service.h"

namespace ravo::location {
namespace {

std::mutex& installedMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<LocationService>& installed() {
  static auto* service = new std::shared_ptr<LocationService>;  // outlives threads at exit
  return *service;
}

}  // namespace

std::shared_ptr<LocationService> installedLocationService() {
  std::lock_guard lock(installedMutex());
  // Creation is lazy and happens under the lock, so installing a null pointer makes the next read
  // create a fresh device service.
  if (!installed()) installed() = std::make_shared<DeviceLocationService>();
  return installed();
}

void installLocationService(std::shared_ptr<LocationService> service) {
  std::lock_guard lock(installedMutex());
  installed() = std::move(service);
}

}  // namespace ravo::location
