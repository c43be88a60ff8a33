// An event dispatcher of a native view: sends one of the view's events, with a body, to the
// view's event listeners. A view makes one per event, as a member named after the event's
// property, and hands it that property name; the event takes the property's name unless the
// view gives an explicit one:
//
//   runtime::EventDispatcher onLoad{*this, "onLoad"};            // the event "onLoad"
//   runtime::EventDispatcher onOpen{*this, "onOpen", "open"};    // the event "open"
//
// A dispatcher is a light value: copies send the same event of the same view, and once the view
// has been destroyed they send nothing. Main thread only, like the view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/json_serialization.h"
#include "platform/runtime/native_view.h"

namespace ravo::runtime {

class EventDispatcher {
 public:
  EventDispatcher(NativeView& view, std::string propertyName,
                  std::optional<std::string> eventName = std::nullopt);

  const std::string& eventName() const { return eventName_; }

  // Sends the event with `body` (an object) to the view's listeners, at once.
  void operator()(const foundation::JSON& body = foundation::JSON::object()) const;

 private:
  std::weak_ptr<ViewEventListeners> listeners_;
  std::string eventName_;
};

}  // namespace ravo::runtime
