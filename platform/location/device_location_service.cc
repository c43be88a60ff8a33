/*
 * Answers location questions from the "location" object of the device settings, which are read
 * again on every call, so edits take effect at once. Two helpers pull a position or a typed value
 * out of that object. They fall back when a key is missing or holds the wrong JSON kind. One-shot
 * requests are answered on the service's own serial queue, after an optional delay, with a fix,
 * with a failure, or never.
 */
#include "platform/location/device_location_service.h"

#include "platform/foundation/device_settings.h"
#include "platform/foundation/json_serialization.h"

namespace ravo::location {
namespace {

using json = foundation::JSON;

// The "location" object of device.json, or null.
json readLocationSettings() {
  auto location = foundation::deviceSetting("location");
  // A missing setting, or one that is not an object (e.g. "location": 3), is returned as null, and
  // callers check is_null.
  if (!location || !location->is_object()) return nullptr;
  return *location;
}

std::optional<CLLocation> positionIn(const json& settings, const char* key) {
  auto position = settings.find(key);
  if (position == settings.end() || !position->is_object()) return std::nullopt;
  auto latitude = position->find("latitude");
  auto longitude = position->find("longitude");
  // Both coordinates must be JSON numbers, otherwise there is no position.
  if (latitude == position->end() || longitude == position->end() || !latitude->is_number() ||
      !longitude->is_number()) {
    return std::nullopt;
  }
  return CLLocation(latitude->get<double>(), longitude->get<double>());
}

// Returns fallback unless the key exists with the matching JSON kind (boolean for bool, any number
// otherwise); settings that are not an object, such as null, also give fallback.
template <typename T>
T valueIn(const json& settings, const char* key, T fallback) {
  if (!settings.is_object()) return fallback;
  auto value = settings.find(key);
  if (value == settings.end()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return value->is_boolean() ? value->get<bool>() : fallback;
  } else {
    return value->is_number() ? value->get<T>() : fallback;
  }
}

}  // namespace

DeviceLocationService::DeviceLocationService()
    : queue_(dispatch::DispatchQueue::makeSerial("ravo.location")) {}

bool DeviceLocationService::servicesEnabled() {
  return valueIn(readLocationSettings(), "servicesEnabled", false);
}

CLAuthorizationStatus DeviceLocationService::authorizationStatus() {
  json settings = readLocationSettings();
  if (settings.is_null()) return CLAuthorizationStatus::notDetermined;
  long long raw = valueIn<long long>(settings, "authorization", 0);
  // Values outside the enum's 0..4 range map to notDetermined rather than being cast to a value
  // that has no enumerator.
  if (raw < 0 || raw > 4) return CLAuthorizationStatus::notDetermined;
  return static_cast<CLAuthorizationStatus>(raw);
}

std::optional<CLLocation> DeviceLocationService::cachedLocation() {
  json settings = readLocationSettings();
  return settings.is_null() ? std::nullopt : positionIn(settings, "cached");
}

void DeviceLocationService::requestLocation(std::function<void(LocationAnswer)> answer) {
  json settings = readLocationSettings();
  // With no settings the request still answers asynchronously on the queue, with a denied error,
  // never inline.
  if (settings.is_null()) {
    queue_->async([answer = std::move(answer)] {
      answer(CLError{CLError::denied,
                     "The operation couldn’t be completed. (kCLErrorDomain error 1.)"});
    });
    return;
  }
  std::optional<CLLocation> fix = positionIn(settings, "fix");
  bool fails = valueIn(settings, "fails", false);
  double after = 0.0;
  if (auto found = settings.find("fix"); found != settings.end() && found->is_object()) {
    // Negative delays are clamped to 0. The delay is read only when "fix" is an object, so "fails"
    // with no fix answers with no delay.
    after = std::max(0.0, valueIn(*found, "afterSeconds", 0.0));
  }
  // fails takes precedence over a fix: a fix at (1, 2) with fails true still answers
  // locationUnknown.
  if (fails) {
    queue_->asyncAfter(std::chrono::duration<double>(after), [answer = std::move(answer)] {
      answer(CLError{CLError::locationUnknown,
                     "The operation couldn’t be completed. (kCLErrorDomain error 0.)"});
    });
  } else if (fix) {
    queue_->asyncAfter(
        std::chrono::duration<double>(after),
        [answer = std::move(answer), fix = *fix] { answer(std::vector<CLLocation>{fix}); });
  }
  // No fix: the request never answers.
}

}  // namespace ravo::location
