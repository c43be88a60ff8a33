/*
 * Builds the runtime on a JavaScriptThread. The constructor runs setUp() there: it makes the
 * context, starts the script time limit, sets the thread's Cancellation, and evaluates the surface
 * script with a native object offering print, schedule and reportUncaught, keeping the
 * runApplication and emit functions it returns. Every task from post, postAfter, runAndWait,
 * poster() and the promise resolvers checks takesTasks() when it runs, so once ending_ is set no
 * queued task touches the context. The destructor sets ending_, cancels the thread's waits, runs
 * tearDown() directly on the thread and joins it. Promises are kept by id in pendingPromises_
 * until a resolver's posted task settles them.
 */
#include "platform/runtime/javascript_runtime.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/runtime/javascript_surface.h"

// JavaScriptCore's time limit on scripts: exported by the library, declared in no installed
// header. `limit` is in seconds of the script thread's processor time; when a script has run
// that long, `callback` decides whether it ends (true) or runs on (false), and may set the limit
// again from inside.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void* data);
void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                         JSShouldTerminateCallback callback, void* data);
}

namespace ravo::runtime {

namespace {

// How often a long-running script is asked whether the runtime is ending.
constexpr double kScriptEndCheckSeconds = 0.1;

// JavaScriptCore stops threads for garbage collection with a signal, SIGUSR1 unless
// JSC_SIGNAL_FOR_GC names another, and takes that signal's handler over. SIGUSR1 moves the
// application to the background, so JavaScriptCore is initialised with a real-time signal
// instead. Its option parser also reads that variable and calls it an invalid option on
// standard error, so standard error is muted while it initialises. An explicit
// JSC_SIGNAL_FOR_GC is left alone.
bool initializeJavaScriptCore() {
  // The static local runs the set-up only once, and safely, even when several threads call; the
  // result only lets a namespace-scope constant trigger it before main.
  static const bool initialized = [] {
    if (std::getenv("JSC_SIGNAL_FOR_GC") != nullptr) return true;
    // SIGRTMIN is a run-time value in glibc, so the number is computed here rather than written
    // in.
    setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGRTMIN + 4).c_str(), 1);
    // Standard error is redirected only when both the saved copy and /dev/null opened, and it is
    // restored under the same condition.
    const int savedStandardError = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedStandardError >= 0 && devNull >= 0) dup2(devNull, STDERR_FILENO);
    // Making and releasing a context group is what brings JavaScriptCore's one-time initialisation
    // about.
    JSContextGroupRelease(JSContextGroupCreate());  // initialises JavaScriptCore once
    if (savedStandardError >= 0 && devNull >= 0) dup2(savedStandardError, STDERR_FILENO);
    if (devNull >= 0) close(devNull);
    if (savedStandardError >= 0) close(savedStandardError);
    unsetenv("JSC_SIGNAL_FOR_GC");  // read once; programs started from here need not see it
    return true;
  }();
  return initialized;
}
// Before main, while the process has one thread.
[[maybe_unused]] const bool javaScriptCoreInitialized = initializeJavaScriptCore();

// The message and its newline go out in one buffer; a write cut short by a signal is retried, a
// partial write goes on from where it stopped, and any other error or a zero-byte write silently
// drops the rest.
void writeToStandardError(std::string_view message) {
  std::string text(message);
  text += '\n';
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {  // one write in the common case, so that threads' lines do not mix
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

// The hook that tells of promises rejected with no handler once the microtasks have run.
// Exported by JavaScriptCore but not declared in its public headers, so it is looked up.
using UnhandledRejectionSetter = void (*)(JSGlobalContextRef, JSObjectRef, JSValueRef*);

// Looked up once; null when the library does not export it, and setUp() then installs no rejection
// hook.
UnhandledRejectionSetter unhandledRejectionSetter() {
  static auto setter = reinterpret_cast<UnhandledRejectionSetter>(
      dlsym(RTLD_DEFAULT, "JSGlobalContextSetUnhandledRejectionCallback"));
  return setter;
}

std::string positionOf(JSContextRef context, JSObjectRef error) {
  JSValueRef line = getProperty(context, error, "line");
  if (!JSValueIsNumber(context, line)) return {};
  std::string position = toUTF8(context, getProperty(context, error, "sourceURL"));
  if (position.empty() || position == "undefined") position = "<script>";
  position += ":" + toUTF8(context, line);
  JSValueRef column = getProperty(context, error, "column");
  if (JSValueIsNumber(context, column)) position += ":" + toUTF8(context, column);
  return position;
}

}  // namespace

// PromiseResolver

void PromiseResolver::settle(bool fulfil, ValueMaker make) const {
  // No thread means the runtime's thread is gone, and the settling is dropped.
  auto thread = thread_.lock();
  if (!thread) return;
  JavaScriptRuntime* runtime = runtime_;
  const std::uint64_t id = id_;
  // The runtime outlives every task its thread runs (it joins the thread before it goes).
  thread->post([runtime, id, fulfil, make = std::move(make)] {
    // Checked when the task runs, because the runtime may begin to end between the post and the
    // run.
    if (runtime->takesTasks()) runtime->settlePromise(id, fulfil, make);
  });
}

void PromiseResolver::resolve(ValueMaker makeValue) const { settle(true, std::move(makeValue)); }

// The JSON is turned into a JavaScript value only on the JavaScript thread, inside the posted
// task.
void PromiseResolver::resolve(foundation::JSON value) const {
  settle(true,
         [value = std::move(value)](JSContextRef context) { return makeValue(context, value); });
}

void PromiseResolver::resolveUndefined() const {
  settle(true, [](JSContextRef context) { return JSValueMakeUndefined(context); });
}

void PromiseResolver::reject(std::string message) const {
  // The Error object is made on the JavaScript thread, when the task runs.
  settle(false, [message = std::move(message)](JSContextRef context) -> JSValueRef {
    return makeError(context, message);
  });
}

void PromiseResolver::reject(ValueMaker makeReason) const { settle(false, std::move(makeReason)); }

// JavaScriptRuntime

JavaScriptRuntime::JavaScriptRuntime(OutputSink output)
    : output_(output ? std::move(output) : OutputSink(writeToStandardError)),
      thread_(std::make_shared<JavaScriptThread>("javascript")) {
  // Called again so that the set-up is done even for a runtime built during static initialisation,
  // before the namespace-scope call has run; after the first call it only returns the stored
  // result.
  initializeJavaScriptCore();
  // The context belongs to the JavaScript thread, and the per-thread Cancellation must be set on
  // that thread, so setUp() runs there and the constructor waits for it.
  thread_->runAndWait([this] { setUp(); });
}

JavaScriptRuntime::~JavaScriptRuntime() {
  // The running task ends soon after: a script at its next check, a fetch at once. The tasks
  // queued behind it do not run; the tear-down is queued last.
  ending_ = true;
  // ending_ is set first, so that errors from waits ended by this cancel are neither reported
  // through reportError nor through reportException.
  endingCancellation_.cancel();
  // Passed straight to the thread rather than through runAndWait(), so it runs although
  // takesTasks() is now false; the queued tasks ahead of it return at once.
  thread_->runAndWait([this] { tearDown(); });
  thread_->stopAndJoin();
}

bool JavaScriptRuntime::shouldTerminateScript(JSContextRef context, void* runtime) {
  // A true answer ends the script at once; it cannot be resumed.
  if (static_cast<JavaScriptRuntime*>(runtime)->ending_.load()) return true;
  // The engine starts the limit when a script enters it and does not start it again after an
  // answer to go on: a script that never leaves would never be asked again. Setting the limit
  // anew starts the next period.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context), kScriptEndCheckSeconds,
                                      &JavaScriptRuntime::shouldTerminateScript, runtime);
  return false;
}

// The context is fetched only when the task runs, after the check, so a task never sees a
// torn-down context.
void JavaScriptRuntime::post(Task task) {
  thread_->post([this, task = std::move(task)] {
    if (takesTasks()) task(context_->get());
  });
}

void JavaScriptRuntime::postAfter(std::chrono::duration<double> delay, Task task) {
  thread_->postAfter(delay, [this, task = std::move(task)] {
    if (takesTasks()) task(context_->get());
  });
}

// Capturing `ran` by reference is sound because the thread's runAndWait returns only after the
// lambda has run; `ran` stays false when the runtime is ending.
bool JavaScriptRuntime::runAndWait(Task task) {
  bool ran = false;
  thread_->runAndWait([&] {
    if (!takesTasks()) return;
    task(context_->get());
    ran = true;
  });
  return ran;
}

// A null module is ignored. A name already required keeps its cached object in moduleObjects_, so
// a later replacement only reaches scripts that had not yet required that name.
void JavaScriptRuntime::addNativeModule(std::shared_ptr<NativeModule> module) {
  if (!module) return;
  std::string name = module->moduleName();
  std::lock_guard lock(modulesMutex_);
  modules_[std::move(name)] = std::move(module);
}

void JavaScriptRuntime::emitLinkingURL(std::string url) {
  // JavaScript sees emit("url", {url}); callFunction answers null without a report when emit is
  // not a function.
  post([this, url = std::move(url)](JSContextRef context) {
    JSObjectRef event = JSObjectMake(context, nullptr, nullptr);
    setProperty(context, event, "url", makeString(context, url));
    const JSValueRef arguments[] = {makeString(context, "url"), event};
    callFunction(context, emitLinkingFunction_.object(), nullptr, arguments);
  });
}

void JavaScriptRuntime::setUp() {
  context_ = std::make_unique<GlobalContext>();
  JSGlobalContextRef context = context_->get();
  // Starts the first check period; shouldTerminateScript sets each later one.
  JSContextGroupSetExecutionTimeLimit(JSContextGetGroup(context), kScriptEndCheckSeconds,
                                      &JavaScriptRuntime::shouldTerminateScript, this);
  // Waits made on this thread find endingCancellation_ through Cancellation::ofCurrentThread().
  Cancellation::setForCurrentThread(&endingCancellation_);

  JSObjectRef native = JSObjectMake(context, nullptr, nullptr);
  setProperty(context, native, "print",
              makeFunction(context, "print",
                           [this](JSContextRef context, JSObjectRef,
                                  std::span<const JSValueRef> arguments, JSValueRef*) {
                             // print(level, text): calls with fewer than two arguments are
                             // ignored; level "warn" gives "[warn] text", "error" gives "[error]
                             // text", and any other level prints the text alone.
                             if (arguments.size() < 2) return JSValueMakeUndefined(context);
                             const std::string level = toUTF8(context, arguments[0]);
                             std::string text = toUTF8(context, arguments[1]);
                             if (level == "warn") text.insert(0, "[warn] ");
                             if (level == "error") text.insert(0, "[error] ");
                             print(text);
                             return JSValueMakeUndefined(context);
                           }));
  setProperty(context, native, "schedule",
              makeFunction(context, "schedule",
                           [this](JSContextRef context, JSObjectRef,
                                  std::span<const JSValueRef> arguments, JSValueRef*) {
                             // schedule(milliseconds, callback): a missing or non-object callback
                             // is ignored; schedule(250, f) posts f after 0.25 seconds.
                             if (arguments.size() < 2 || !JSValueIsObject(context, arguments[1])) {
                               return JSValueMakeUndefined(context);
                             }
                             const double milliseconds =
                                 JSValueToNumber(context, arguments[0], nullptr);
                             // The callback stays in the runtime, so that a dropped task holds no
                             // JavaScript value.
                             const std::uint64_t id = nextPromiseId_++;
                             scheduled_.emplace(id, ProtectedValue(context, arguments[1]));
                             postAfter(std::chrono::duration<double>(milliseconds / 1000.0),
                                       [this, id](JSContextRef context) {
                                         // The entry is gone only if the scheduled map was
                                         // cleared; moving it out and erasing it before the call
                                         // makes each callback run once and be released right
                                         // after it.
                                         auto found = scheduled_.find(id);
                                         if (found == scheduled_.end()) return;
                                         ProtectedValue callback = std::move(found->second);
                                         scheduled_.erase(found);
                                         callFunction(context, callback.object(), nullptr, {});
                                       });
                             return JSValueMakeUndefined(context);
                           }));
  setProperty(context, native, "reportUncaught",
              makeFunction(context, "reportUncaught",
                           [this](JSContextRef context, JSObjectRef,
                                  std::span<const JSValueRef> arguments, JSValueRef*) {
                             // Called with no argument, it reports undefined.
                             reportException(
                                 context,
                                 arguments.empty() ? JSValueMakeUndefined(context) : arguments[0],
                                 "Uncaught exception");
                             return JSValueMakeUndefined(context);
                           }));

  JSValueRef exception = nullptr;
  // The surface source must evaluate to a function object, which is then called with the native
  // object.
  JSValueRef surface = JSEvaluateScript(context, JSString(javascriptSurfaceSource()).get(), nullptr,
                                        JSString("ravo:surface").get(), 1, &exception);
  if (exception != nullptr || !JSValueIsObject(context, surface)) {
    // Returning here leaves runApplication and emit empty and installs neither requireNativeModule
    // nor the rejection hook; runApplication() then answers false.
    reportException(context, exception, "The runtime's surface could not be set up");
    return;
  }
  const JSValueRef surfaceArguments[] = {native};
  JSValueRef entries =
      callFunction(context, JSValueToObject(context, surface, nullptr), nullptr, surfaceArguments);
  // A surface that returns no object still gets requireNativeModule, but runApplication and emit
  // stay empty.
  if (JSValueIsObject(context, entries)) {
    JSObjectRef object = JSValueToObject(context, entries, nullptr);
    runApplicationFunction_ =
        ProtectedValue(context, getProperty(context, object, "runApplication"));
    emitLinkingFunction_ = ProtectedValue(context, getProperty(context, object, "emit"));
  }

  JSObjectRef global = JSContextGetGlobalObject(context);
  setProperty(context, global, "requireNativeModule",
              makeFunction(context, "requireNativeModule",
                           [this](JSContextRef context, JSObjectRef,
                                  std::span<const JSValueRef> arguments, JSValueRef* exception) {
                             return requireNativeModule(context, arguments, exception);
                           }));

  if (auto setter = unhandledRejectionSetter()) {
    JSObjectRef callback = makeFunction(
        context, "reportUnhandledRejection",
        [this](JSContextRef context, JSObjectRef, std::span<const JSValueRef> arguments,
               JSValueRef*) {
          // The hook's second argument is what is reported.
          reportException(context,
                          arguments.size() > 1 ? arguments[1] : JSValueMakeUndefined(context),
                          "Unhandled promise rejection");
          return JSValueMakeUndefined(context);
        });
    setter(context, callback, nullptr);
  }
}

void JavaScriptRuntime::tearDown() {
  // The thread's cancellation pointer is cleared first, the protected values are released while
  // their context still exists, and the context goes last.
  Cancellation::setForCurrentThread(nullptr);
  runApplicationFunction_.reset();
  emitLinkingFunction_.reset();
  moduleObjects_.clear();
  pendingPromises_.clear();
  scheduled_.clear();
  context_.reset();
}

bool JavaScriptRuntime::evaluateScript(JSContextRef context, std::string_view source,
                                       std::string_view sourceURL) {
  JSString script(source);
  JSString url(sourceURL);
  JSValueRef exception = nullptr;
  // Syntax is checked before running, so a syntax error gets its own headline and no part of the
  // script runs; both calls count lines from 1.
  if (!JSCheckScriptSyntax(context, script.get(), url.get(), 1, &exception)) {
    reportException(context, exception, "Syntax error in " + std::string(sourceURL));
    return false;
  }
  exception = nullptr;
  JSEvaluateScript(context, script.get(), nullptr, url.get(), 1, &exception);
  if (exception != nullptr) {
    reportException(context, exception, "Uncaught exception");
    return false;
  }
  return true;
}

bool JavaScriptRuntime::runApplication(JSContextRef context, std::string_view appKey,
                                       const std::optional<foundation::JSON>& initialProps) {
  JSObjectRef run = runApplicationFunction_.object();
  // Null when the surface gave no runApplication function.
  if (run == nullptr) return false;
  const JSValueRef arguments[] = {
      makeString(context, appKey),
      initialProps ? makeValue(context, *initialProps) : JSValueMakeNull(context)};
  JSValueRef exception = nullptr;
  JSObjectCallAsFunction(context, run, nullptr, 2, arguments, &exception);
  if (exception != nullptr) {
    reportException(context, exception,
                    "The application \"" + std::string(appKey) + "\" could not be started");
    return false;
  }
  return true;
}

JSValueRef JavaScriptRuntime::callFunction(JSContextRef context, JSObjectRef function,
                                           JSObjectRef thisObject,
                                           std::span<const JSValueRef> arguments) {
  // A null or non-function value answers null without a report.
  if (function == nullptr || !JSObjectIsFunction(context, function)) {
    return JSValueMakeNull(context);
  }
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(context, function, thisObject, arguments.size(),
                                             arguments.data(), &exception);
  if (exception != nullptr) {
    reportException(context, exception, "Uncaught exception");
    return JSValueMakeNull(context);
  }
  return result;
}

JavaScriptRuntime::Deferred JavaScriptRuntime::makePromise(JSContextRef context) {
  JSObjectRef resolve = nullptr;
  JSObjectRef reject = nullptr;
  // The resolve and reject functions are protected below, so they are kept until the promise
  // settles or the runtime tears down.
  JSObjectRef promise = JSObjectMakeDeferredPromise(context, &resolve, &reject, nullptr);
  const std::uint64_t id = nextPromiseId_++;
  pendingPromises_.emplace(
      id, PendingPromise{ProtectedValue(context, resolve), ProtectedValue(context, reject)});
  return Deferred{promise, PromiseResolver(thread_, this, id)};
}

void JavaScriptRuntime::settlePromise(std::uint64_t id, bool fulfil,
                                      const PromiseResolver::ValueMaker& make) {
  // An id that is not found was settled already or torn down, so the first settling wins and later
  // ones do nothing.
  auto found = pendingPromises_.find(id);
  if (found == pendingPromises_.end()) return;
  PendingPromise pending = std::move(found->second);
  pendingPromises_.erase(found);
  JSContextRef context = context_->get();
  // A null maker or a null value settles with undefined.
  const JSValueRef value = make ? make(context) : JSValueMakeUndefined(context);
  const JSValueRef arguments[] = {value != nullptr ? value : JSValueMakeUndefined(context)};
  callFunction(context, (fulfil ? pending.resolve : pending.reject).object(), nullptr, arguments);
}

JSValueRef JavaScriptRuntime::requireNativeModule(JSContextRef context,
                                                  std::span<const JSValueRef> arguments,
                                                  JSValueRef* exception) {
  // With no argument the name is empty, which finds no module and throws the not-found error.
  const std::string name = arguments.empty() ? std::string() : toUTF8(context, arguments[0]);
  // Each name gets one object per runtime: makeJavaScriptObject runs once for it, and later
  // requires return the cached object.
  if (auto cached = moduleObjects_.find(name); cached != moduleObjects_.end()) {
    return cached->second.get();
  }
  std::shared_ptr<NativeModule> module;
  {
    // Only modules_ is shared with other threads, through addNativeModule(); the object cache
    // stays on the JavaScript thread.
    std::lock_guard lock(modulesMutex_);
    if (auto found = modules_.find(name); found != modules_.end()) module = found->second;
  }
  if (!module) {
    *exception = makeError(context, "Cannot find native module \"" + name + "\"");
    return JSValueMakeUndefined(context);
  }
  JSObjectRef object = module->makeJavaScriptObject(*this, context);
  if (object == nullptr) {
    *exception = makeError(context, "The native module \"" + name + "\" could not be created");
    return JSValueMakeUndefined(context);
  }
  moduleObjects_.emplace(name, ProtectedValue(context, object));
  return object;
}

void JavaScriptRuntime::reportException(JSContextRef context, JSValueRef exception,
                                        std::string_view headline) {
  // Reports are silenced from the moment ending_ is set.
  if (ending_) return;  // the script was ended on purpose; nothing to report
  std::string report = "JavaScript error: " + std::string(headline);
  if (exception == nullptr) {
    print(report);
    return;
  }
  report += ": " + toUTF8(context, exception);
  if (JSValueIsObject(context, exception)) {
    JSObjectRef error = JSValueToObject(context, exception, nullptr);
    JSValueRef stack = getProperty(context, error, "stack");
    std::string stackText = JSValueIsString(context, stack) ? toUTF8(context, stack) : "";
    const std::string position = positionOf(context, error);
    if (!position.empty()) report += "\n    at " + position;
    size_t start = 0;
    while (start < stackText.size()) {
      size_t end = stackText.find('\n', start);
      if (end == std::string::npos) end = stackText.size();
      if (end > start) report += "\n    " + stackText.substr(start, end - start);
      start = end + 1;
    }
  }
  print(report);
}

void JavaScriptRuntime::reportError(std::string_view message) {
  if (ending_) return;  // e.g. a fetch cancelled by the ending
  // program_invocation_short_name is the GNU C library's name of the running program, without its
  // directory.
  print(std::string(program_invocation_short_name) + ": " + std::string(message));
}

void JavaScriptRuntime::print(std::string_view message) { output_(message); }

}  // namespace ravo::runtime
