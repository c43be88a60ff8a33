// The native-module framework's application context: what a module shares with the JavaScript
// runtime that runs it. It holds the framework's own queue, on which every asynchronous
// function of the modules runs (never the JavaScript thread nor the main thread), and the way
// to the runtime's JavaScript thread, which stays safe to use after the runtime has ended
// (tasks are then dropped).
#pragma once

#include <memory>

#include "platform/dispatch/dispatch_queue.h"
#include "platform/runtime/javascript_runtime.h"

namespace ravo::runtime {

class AppContext {
 public:
  // Made on the JavaScript thread of `runtime` by the framework, when the runtime first asks
  // for a module.
  explicit AppContext(JavaScriptRuntime& runtime);
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The framework's serial queue for asynchronous functions.
  const std::shared_ptr<dispatch::DispatchQueue>& moduleQueue() const { return moduleQueue_; }
  // From any thread: runs `task` on the JavaScript thread, in the order posted; dropped once
  // the runtime has ended.
  void postToJavaScript(JavaScriptRuntime::Task task) const { poster_(std::move(task)); }

  // Only for tasks that run on the JavaScript thread while the runtime lives.
  JavaScriptRuntime& runtime() const { return runtime_; }

 private:
  JavaScriptRuntime& runtime_;
  JavaScriptRuntime::Poster poster_;
  std::shared_ptr<dispatch::DispatchQueue> moduleQueue_;
};

}  // namespace ravo::runtime
