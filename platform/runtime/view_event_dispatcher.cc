/*
 * Binds a dispatcher weakly to its view's listener list. Each call locks that list for the
 * dispatch, so once the view is gone a call sends nothing.
 */
#include "platform/runtime/view_event_dispatcher.h"

#include <utility>

namespace ravo::runtime {

EventDispatcher::EventDispatcher(NativeView& view, std::string propertyName,
                                 std::optional<std::string> eventName)
    : listeners_(view.eventListeners_),
      eventName_(eventName ? std::move(*eventName) : std::move(propertyName)) {}

void EventDispatcher::operator()(const foundation::JSON& body) const {
  if (auto listeners = listeners_.lock()) listeners->dispatch(eventName_, body);
}

}  // namespace ravo::runtime
