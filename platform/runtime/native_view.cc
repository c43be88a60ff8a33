#include "platform/runtime/native_view.h"

#include <algorithm>

namespace ravo::runtime {

ViewEventListeners::ListenerId ViewEventListeners::add(ViewEventListener listener) {
  const ListenerId id = nextId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ViewEventListeners::remove(ListenerId id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ViewEventListeners::dispatch(std::string_view eventName, const foundation::JSON& body) const {
  // A copy, so that a listener may add or remove listeners (or release the view) meanwhile.
  const auto listeners = listeners_;
  for (const auto& [id, listener] : listeners) {
    if (listener) listener(eventName, body);
  }
}

NativeView::NativeView(std::shared_ptr<AppContext> appContext)
    : appContext_(std::move(appContext)), eventListeners_(std::make_shared<ViewEventListeners>()) {}

NativeView::~NativeView() = default;

}  // namespace ravo::runtime
