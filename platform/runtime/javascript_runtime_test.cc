/*
 * Tests the JavaScript runtime from the outside: console formatting, timers, promises settled by
 * other threads, error reports, component startup, Linking events, native modules, signal handling
 * and ending a busy runtime. Each fixture test owns an Output, which collects the runtime's
 * printed lines behind a mutex and condition variable, and a runtime that prints into it. Tests
 * evaluate scripts on the JavaScript thread through runAndWait. They then block on Output, for at
 * most 20 seconds, until an expected line appears, because output produced by timers and other
 * threads arrives later.
 */
#include "platform/runtime/javascript_runtime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/runtime/bundle_fetcher.h"

namespace ravo::runtime {
namespace {

using namespace std::chrono_literals;

// Collects what the runtime prints, for the tests to wait on.
class Output {
 public:
  // The callback captures `this`, so the Output must outlive every runtime that holds the sink;
  // each message is appended under the lock and all waiters are woken.
  OutputSink sink() {
    return [this](std::string_view message) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(message);
      changed_.notify_all();
    };
  }
  // Waits (generously) until a message equals `message`.
  bool waitFor(const std::string& message) {
    std::unique_lock lock(mutex_);
    // wait_for with a predicate returns the predicate's last value, so false means the 20 seconds
    // passed with no message exactly equal to `message`.
    return changed_.wait_for(lock, 20s, [&] { return contains(message); });
  }
  // Waits until a message contains every one of `parts`; answers it, or "" on time-out.
  std::string waitForMessageWith(const std::vector<std::string>& parts) {
    std::unique_lock lock(mutex_);
    std::string found;
    // Each wake rescans every message from the start, so the earliest message that holds all parts
    // is the one answered; with an empty `parts` the first message matches.
    changed_.wait_for(lock, 20s, [&] {
      for (const auto& message : messages_) {
        bool all = true;
        for (const auto& part : parts) all = all && message.find(part) != std::string::npos;
        if (all) {
          found = message;
          return true;
        }
      }
      return false;
    });
    // Stays empty when the wait times out, which is what the tests compare against.
    return found;
  }
  // Returns a copy taken under the lock, so callers can compare it while the runtime keeps
  // printing.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  bool contains(const std::string& message) const {
    for (const auto& m : messages_) {
      if (m == message) return true;
    }
    return false;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

class JavaScriptRuntimeTest : public ::testing::Test {
 protected:
  bool evaluate(const std::string& source) {
    bool succeeded = false;
    runtime_.runAndWait([&](JSContextRef context) {
      // `succeeded` stays false if the task never ran.
      succeeded = runtime_.evaluateScript(context, source, "test.bundle");
    });
    return succeeded;
  }

  Output output_;
  // Declared after output_, so it is built after it and destroyed before it, and the sink's
  // pointer to output_ stays valid for the runtime's whole life.
  JavaScriptRuntime runtime_{output_.sink()};
};

TEST_F(JavaScriptRuntimeTest, ConsolePrintsOneLinePerCall) {
  ASSERT_TRUE(evaluate(R"(
    console.log("text", 1, true, null, undefined, {a: [1, "b"]});
    console.info("two\nlines");
    console.warn("careful");
    console.error(new TypeError("broken"));
    const cycle = {}; cycle.self = cycle;
    console.log(cycle, function named() {});
    console.log("end");
  )"));
  ASSERT_TRUE(output_.waitFor("end"));
  // The cycle makes JSON.stringify throw, so the object falls back to String and prints "[object
  // Object]". The newline in "two\nlines" comes out as a backslash and an n, keeping one line per
  // call. Only warn and error get a prefix.
  EXPECT_EQ(output_.messages(), (std::vector<std::string>{
                                    R"(text 1 true null undefined {"a":[1,"b"]})",
                                    R"(two\nlines)",
                                    "[warn] careful",
                                    "[error] TypeError: broken",
                                    "[object Object] [Function named]",
                                    "end",
                                }));
}

TEST_F(JavaScriptRuntimeTest, TimersRunByDueTimeAndCanBeCleared) {
  ASSERT_TRUE(evaluate(R"(
    const seen = [];
    setTimeout((a, b) => {
      seen.push("late " + a + b);
      console.log(seen.join(","));
    }, 500, "x", "y");
    setTimeout(() => seen.push("soon"), 0);
    const cancelled = setTimeout(() => seen.push("cancelled"), 10);
    clearTimeout(cancelled);
    let ticks = 0;
    const interval = setInterval(() => {
      seen.push("tick " + (++ticks));
      if (ticks === 3) clearInterval(interval);
    }, 1);
  )"));
  // Due-time order: the 0 ms timeout fires first, the 1 ms interval ticks three times and clears
  // itself, and the 500 ms timeout prints last; the cleared 10 ms timer never pushes.
  ASSERT_TRUE(output_.waitFor("soon,tick 1,tick 2,tick 3,late xy"));
}

TEST_F(JavaScriptRuntimeTest, TimerWithoutFunctionThrows) {
  // A string callback is rejected with a TypeError, so evaluation fails and the error is reported
  // as uncaught.
  EXPECT_FALSE(evaluate("setTimeout('code', 1)"));
  EXPECT_NE(output_.waitForMessageWith({"Uncaught exception", "setTimeout needs a function"}), "");
}

// Installs `startWork()`, which answers a promise that another thread settles: "ok" resolves
// it with {"answer": 42}, anything else rejects it.
class PromiseFromAnotherThread : public JavaScriptRuntimeTest {
 protected:
  void SetUp() override {
    runtime_.runAndWait([&](JSContextRef context) {
      JSObjectRef function =
          makeFunction(context, "startWork",
                       [this](JSContextRef context, JSObjectRef,
                              std::span<const JSValueRef> arguments, JSValueRef*) -> JSValueRef {
                         // Reads arguments[0] without a count check; every call in these tests
                         // passes one argument.
                         const std::string outcome = toUTF8(context, arguments[0]);
                         auto deferred = runtime_.makePromise(context);
                         // The worker gets its own copy of the resolver and settles it from a
                         // thread other than the JavaScript thread; the thread is kept so TearDown
                         // can join it.
                         workers_.emplace_back([resolver = deferred.resolver, outcome] {
                           std::this_thread::sleep_for(10ms);
                           if (outcome == "ok") {
                             resolver.resolve(foundation::JSON{{"answer", 42}});
                             resolver.reject("too late");  // the first settling wins
                           } else {
                             resolver.reject("failed: " + outcome);
                           }
                         });
                         // The promise is returned at once and settles about 10 ms later.
                         return deferred.promise;
                       });
      setProperty(context, JSContextGetGlobalObject(context), "startWork", function);
    });
  }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so every worker has finished
    // settling before runtime_ ends.
    for (auto& worker : workers_) worker.join();
  }
  std::vector<std::thread> workers_;
};

TEST_F(PromiseFromAnotherThread, ResolvesAndRejectsOnTheJavaScriptThread) {
  ASSERT_TRUE(evaluate(R"(
    startWork("ok").then(value => console.log("resolved " + JSON.stringify(value)),
                         error => console.log("wrong " + error));
    startWork("disk").catch(error => console.log("rejected " + error.message));
    (async () => {
      const value = await startWork("ok");
      console.log("awaited " + value.answer);
    })();
  )"));
  // Each wait is independent, so the three settlings may arrive in any order.
  EXPECT_TRUE(output_.waitFor(R"(resolved {"answer":42})"));
  EXPECT_TRUE(output_.waitFor("rejected failed: disk"));
  EXPECT_TRUE(output_.waitFor("awaited 42"));
}

TEST_F(PromiseFromAnotherThread, UnhandledRejectionIsReported) {
  // No handler is attached, so the rejection must surface through the runtime's own report.
  ASSERT_TRUE(evaluate(R"(startWork("network"); )"));
  EXPECT_NE(output_.waitForMessageWith({"Unhandled promise rejection", "Error: failed: network"}),
            "");
}

TEST(PromiseResolverTest, SettlingAfterTheRuntimeEndedDoesNothing) {
  std::optional<PromiseResolver> resolver;
  {
    JavaScriptRuntime runtime([](std::string_view) {});
    // The resolver is copied out and outlives the runtime, which ends at the closing brace.
    runtime.runAndWait(
        [&](JSContextRef context) { resolver = runtime.makePromise(context).resolver; });
  }
  // Settling after the runtime has ended must return without effect or crash.
  resolver->resolve(foundation::JSON("late"));
  resolver->reject("late");
}

TEST_F(JavaScriptRuntimeTest, ErrorsAreReportedAndTheRuntimeGoesOn) {
  EXPECT_FALSE(evaluate("function explode() { throw new TypeError('bad value'); }\nexplode();"));
  const std::string uncaught =
      output_.waitForMessageWith({"Uncaught exception: TypeError: bad value"});
  // The report is expected to carry a stack frame with the function name, bundle name and line.
  EXPECT_NE(uncaught.find("explode@test.bundle:1"), std::string::npos) << uncaught;

  EXPECT_FALSE(evaluate("let x = ;"));
  // A parse failure is reported separately from an uncaught exception and names the bundle and the
  // line.
  EXPECT_NE(output_.waitForMessageWith({"Syntax error in test.bundle", "SyntaxError", ":1"}), "");

  ASSERT_TRUE(evaluate(R"(
    setTimeout(() => { throw new Error("in a timer"); }, 0);
    setTimeout(() => console.log("still running"), 20);
  )"));
  // The second timer's line shows that the runtime keeps running after an exception in a timer.
  EXPECT_NE(output_.waitForMessageWith({"Uncaught exception: Error: in a timer"}), "");
  EXPECT_TRUE(output_.waitFor("still running"));
}

TEST_F(JavaScriptRuntimeTest, RunsTheRegisteredComponentWithItsInitialProps) {
  ASSERT_TRUE(evaluate(R"(
    AppRegistry.registerComponent("main", () => props => console.log("main " + JSON.stringify(props)));
  )"));
  runtime_.runAndWait([&](JSContextRef context) {
    // Without props the component receives null, as the "main null" line below shows.
    EXPECT_TRUE(runtime_.runApplication(context, "main", std::nullopt));
    EXPECT_TRUE(runtime_.runApplication(
        context, "main", foundation::JSON{{"url", "ravo://scan?id=1"}, {"count", 2}}));
    // An unknown key fails, and the runtime prints a message that wraps the JavaScript error.
    EXPECT_FALSE(runtime_.runApplication(context, "other", std::nullopt));
  });
  EXPECT_TRUE(output_.waitFor("main null"));
  EXPECT_TRUE(output_.waitFor(R"(main {"url":"ravo://scan?id=1","count":2})"));
  EXPECT_NE(output_.waitForMessageWith(
                {"\"other\" could not be started", "No application is registered under \"other\""}),
            "");
}

TEST_F(JavaScriptRuntimeTest, LinkingListenersReceiveURLsUntilRemoved) {
  ASSERT_TRUE(evaluate(R"(
    const first = Linking.addEventListener("url", event => console.log("first " + event.url));
    Linking.addEventListener("url", event => {
      console.log("second " + event.url);
      if (event.url === "ravo://two") first.remove();
    });
  )"));
  runtime_.emitLinkingURL("ravo://one");
  runtime_.emitLinkingURL("ravo://two");
  runtime_.emitLinkingURL("ravo://three");
  ASSERT_TRUE(output_.waitFor("second ravo://three"));
  // An exact comparison, so it also checks that the URLs are delivered in the order they were
  // emitted.
  EXPECT_EQ(output_.messages(),
            (std::vector<std::string>{"first ravo://one", "second ravo://one", "first ravo://two",
                                      "second ravo://two", "second ravo://three"}));
}

class CountingModule : public NativeModule {
 public:
  std::string moduleName() const override { return "Counting"; }
  JSObjectRef makeJavaScriptObject(JavaScriptRuntime&, JSContextRef context) override {
    // Counts calls so the test can check that the runtime caches one object per module.
    ++created;
    JSObjectRef object = JSObjectMake(context, nullptr, nullptr);
    setProperty(context, object, "kind", makeString(context, "counting"));
    return object;
  }
  int created = 0;
};

TEST_F(JavaScriptRuntimeTest, RequireNativeModuleGivesOneObjectPerModule) {
  auto module = std::make_shared<CountingModule>();
  runtime_.addNativeModule(module);
  ASSERT_TRUE(evaluate(R"(
    const a = requireNativeModule("Counting");
    console.log(a.kind, a === requireNativeModule("Counting"));
    try { requireNativeModule("Missing"); } catch (error) { console.log(error.message); }
  )"));
  EXPECT_TRUE(output_.waitFor("counting true"));
  EXPECT_TRUE(output_.waitFor("Cannot find native module \"Missing\""));
  // Two requires and one failed lookup still call makeJavaScriptObject once.
  EXPECT_EQ(module->created, 1);
}

TEST_F(JavaScriptRuntimeTest, ACppExceptionInANativeFunctionBecomesAJavaScriptError) {
  runtime_.runAndWait([](JSContextRef context) {
    setProperty(
        context, JSContextGetGlobalObject(context), "fail",
        makeFunction(context, "fail",
                     [](JSContextRef, JSObjectRef, std::span<const JSValueRef>,
                        JSValueRef*) -> JSValueRef { throw std::runtime_error("disk full"); }));
  });
  ASSERT_TRUE(evaluate(R"(
    try { fail(); } catch (error) { console.log("caught " + (error instanceof Error) + " " + error.message); }
  )"));
  EXPECT_TRUE(output_.waitFor("caught true disk full"));
}

// SIGUSR1 moves the application to the background; JavaScriptCore must not take it over for
// its garbage collector.
TEST_F(JavaScriptRuntimeTest, GarbageCollectionLeavesSIGUSR1Alone) {
  ASSERT_TRUE(evaluate(R"(
    let kept = [];
    for (let i = 0; i < 200000; ++i) { kept.push({ i, text: "x" + i }); if (kept.length > 1000) kept = []; }
  )"));
  // Forces a collection after allocating many short-lived objects, so the collector has actually
  // run before the handler is checked.
  runtime_.runAndWait([](JSContextRef context) { JSGarbageCollect(context); });
  struct sigaction action;
  // With a null new action, sigaction only reads the current disposition.
  ASSERT_EQ(sigaction(SIGUSR1, nullptr, &action), 0);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

// A script that runs long is not ended while the runtime runs, however often it is asked.
TEST_F(JavaScriptRuntimeTest, AScriptThatRunsLongRunsToItsEnd) {
  // Busy for three seconds on Date.now(); the runtime must not cut the script short.
  ASSERT_TRUE(evaluate(R"(
    const start = Date.now();
    let turns = 0;
    while (Date.now() - start < 3000) ++turns;
    console.log("ran on " + (turns > 0));
  )"));
  EXPECT_TRUE(output_.waitFor("ran on true"));
}

// Where a script keeps the JavaScript thread busy: each prints "busy", then never returns by
// itself.
struct BusyPlace {
  // Printed in the timing line on stderr.
  const char* name;
  std::string script;
  bool runsMain = false;  // then calls the component registered as "main"
  bool fetches = false;   // then fetches from a server that never answers
};

// Six places. The loop that calls native code prints "." every 100000 turns, so the thread is
// often inside native code when ending starts. The fetch case blocks in fetchURL on a server that
// never replies.
const BusyPlace kBusyPlaces[] = {
    {"a loop at load", "console.log('busy'); for (;;) {}"},
    {"a loop in main",
     "AppRegistry.registerComponent('main', () => () => { console.log('busy'); while (true) {} });",
     true},
    {"a loop in a timer", "setTimeout(() => { console.log('busy'); while (true) {} }, 0);"},
    {"a loop in a promise job",
     "Promise.resolve().then(() => { console.log('busy'); for (let i = 0; ; ++i) {} });"},
    {"a loop that calls native code",
     "console.log('busy'); for (let i = 0; ; ++i) { if (i % 100000 == 0) console.log('.'); }"},
    {"a fetch that is never answered", "console.log('busy');", false, true},
};

// Makes a runtime busy at `place`, lets it go on for `delay`, then ends it; answers whether it
// ended within a generous bound without an error report, and prints how long the ending took.
bool endsBusyRuntime(const BusyPlace& place, std::chrono::milliseconds delay,
                     const std::string& silentHostPort) {
  // Declared before runtime, so it outlives it; the fetch line is printed into it while the
  // runtime ends.
  Output output;
  auto runtime = std::make_unique<JavaScriptRuntime>(output.sink());
  // Posted rather than run-and-waited, because the task never returns on its own.
  runtime->post([&](JSContextRef context) {
    if (runtime->evaluateScript(context, place.script, "busy.bundle") && place.runsMain) {
      runtime->runApplication(context, "main", std::nullopt);
    }
    if (place.fetches) {
      const FetchResult fetched =
          fetchURL("http://" + silentHostPort + "/index.bundle", std::chrono::minutes(10));
      // Printed only once fetchURL returns; the check below expects its error to be "cancelled".
      output.sink()("fetch ended: " + fetched.error);
    }
  });
  // Waits until the script has really started before timing the ending.
  bool ended = output.waitFor("busy");
  std::this_thread::sleep_for(delay);
  const auto start = std::chrono::steady_clock::now();
  // Destroying the runtime must interrupt the busy thread; the time this takes is the measured
  // ending.
  runtime.reset();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  // Fails if ending took 5 seconds or more, or if any message mentions a JavaScript error.
  ended = ended && took < 5s;
  for (const auto& message : output.messages()) {
    ended = ended && message.find("JavaScript error") == std::string::npos;
  }
  // Checked after the reset, because the fetch is only cancelled once the runtime ends.
  if (place.fetches) ended = ended && output.waitFor("fetch ended: cancelled");
  std::fprintf(stderr, "%s, ended %lld ms in: %.3f s%s\n", place.name,
               static_cast<long long>(delay.count()), took.count(), ended ? "" : " FAILED");
  return ended;
}

// Ending the runtime ends whatever its JavaScript thread is doing, however long it has done it:
// before the engine first asks whether to go on, and long after. The cases run side by side in
// a child bounded in time, so that a script that is never ended fails the test, not hangs it.
TEST(JavaScriptRuntimeEndingTest, EndsABusyThreadHoweverLongItHasBeenBusy) {
  // The threadsafe style re-executes the test binary for the child, which suits a test that starts
  // many threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                  [] {
                    // One silent server is shared by every fetch case.
                    ravo::testing::ScriptedHTTPServer server(
                        {ravo::testing::ScriptedHTTPServer::silence()});
                    std::vector<std::future<bool>> endings;
                    for (const auto& place : kBusyPlaces) {
                      // Six places times three delays gives 18 runtimes ending side by side.
                      for (const auto delay : {50ms, 1000ms, 3000ms}) {
                        endings.push_back(std::async(std::launch::async, endsBusyRuntime,
                                                     std::cref(place), delay, server.hostPort()));
                      }
                    }
                    bool allEnded = true;
                    // ending.get() comes first in the conjunction, so every future is waited on
                    // even after one has failed.
                    for (auto& ending : endings) allEnded = ending.get() && allEnded;
                    return allEnded;
                  },
                  ravo::testing::kChildMemoryLimit, /*secondsLimit=*/40),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravo::runtime
