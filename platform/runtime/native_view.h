// The native-module framework's view base class: a view that the framework can place in a
// JavaScript screen, made with the framework's application context (none when the view is made
// outside a runtime). A view sends its events through its event dispatchers
// (view_event_dispatcher.h) to the listeners attached to it: the framework attaches the one
// that delivers them to the JavaScript listeners of the view's screen element, and C++ code
// (tests) may attach its own. Main thread only, like every view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/json_serialization.h"
#include "platform/uikit/view.h"

namespace ravo::runtime {

class AppContext;

// Hears one event of a view: its name and its body (a JSON object).
using ViewEventListener =
    std::function<void(std::string_view eventName, const foundation::JSON& body)>;

// The listeners of one view's events, in the order added.
class ViewEventListeners {
 public:
  using ListenerId = std::uint64_t;

  ListenerId add(ViewEventListener listener);
  // Does nothing for an id that is not attached.
  void remove(ListenerId id);
  // Calls every listener attached when the dispatch starts, in the order added; a listener
  // removed by an earlier one during the dispatch is still called this once.
  void dispatch(std::string_view eventName, const foundation::JSON& body) const;

 private:
  std::vector<std::pair<ListenerId, ViewEventListener>> listeners_;
  ListenerId nextId_ = 1;
};

class NativeView : public uikit::UIView {
 public:
  explicit NativeView(std::shared_ptr<AppContext> appContext);
  ~NativeView() override;

  // The framework's application context the view was made with; none outside a runtime.
  const std::shared_ptr<AppContext>& appContext() const { return appContext_; }

  // Attaches a listener to all of the view's events; answers the id that detaches it.
  ViewEventListeners::ListenerId addEventListener(ViewEventListener listener) {
    return eventListeners_->add(std::move(listener));
  }
  void removeEventListener(ViewEventListeners::ListenerId id) { eventListeners_->remove(id); }

 private:
  friend class EventDispatcher;

  std::shared_ptr<AppContext> appContext_;
  // Shared with the view's dispatchers, which hold it weakly and so fall silent with the view.
  std::shared_ptr<ViewEventListeners> eventListeners_;
};

}  // namespace ravo::runtime
