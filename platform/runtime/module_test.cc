/*
 * Exercises the native-module framework end to end through a JavaScript harness. TestModule
 * declares two events and async functions covering records, plain arguments, JSON, void and
 * throwing functions, container results and thread inspection. Each ModuleTest registers a fresh
 * module with a fresh harness, and SetUp binds it to the global m, so creation has already
 * happened when a test body starts. Tests call functions through harness_.await, which reports
 * whether the promise settled, plus its value or error text. Event tests poll from JavaScript with
 * setTimeout, because delivery is asynchronous.
 */
#include "platform/runtime/module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/javascript_testing.h"

namespace ravo::runtime {
namespace {

using foundation::JSON;
using testing::JavaScriptHarness;

// Its member defaults are what describeAsync reports for keys that are missing, null or undefined.
struct Options {
  std::string label = "plain";
  double scale = 1;
  bool loud = false;
  static constexpr auto fields() {
    return std::tuple{field("label", &Options::label), field("scale", &Options::scale),
                      field("loud", &Options::loud)};
  }
};

// The counters and thread fields are written on the module queue and read on the test thread,
// hence the atomics and the mutex.
class TestModule : public Module {
 public:
  ModuleDefinition definition() override {
    return ModuleDefinition("TestModule")
        .events({"onTick", "onQuiet"})
        .asyncFunction("describeAsync",
                       [this](Options options) {
                         // Counts only runs that got past argument conversion, so the rejection
                         // test can check that it stays zero.
                         ++calls;
                         return JSON{{"label", options.label},
                                     {"scale", options.scale},
                                     {"loud", options.loud}};
                       })
        .asyncFunction("pairAsync",
                       [](bool flag, std::string text) { return (flag ? "yes " : "no ") + text; })
        .asyncFunction("echoAsync", [](JSON value) { return value; })
        .asyncFunction("nothingAsync", [] {})
        .asyncFunction("failAsync",
                       []() -> std::string { throw std::runtime_error("the disk is full"); })
        .asyncFunction("entriesAsync",
                       [] {
                         // The nullopt entry checks that an empty optional inside a map becomes
                         // null rather than being left out.
                         return std::map<std::string, std::optional<std::string>>{
                             {"present", "here"}, {"absent", std::nullopt}};
                       })
        .asyncFunction("listAsync",
                       [] {
                         // Nested arrays, nulls, an empty object and a negative non-integer check
                         // that JSON results come over without loss.
                         return std::vector<JSON>{
                             JSON::parse(R"({"b": [1, {"c": null}], "a": "x"})"),
                             JSON::parse(R"({"empty": {}, "n": -2.5, "t": true})")};
                       })
        .asyncFunction("whereAsync",
                       [this] {
                         // Pairs with the lock in FunctionsRunOnTheModuleQueue, so the reads there
                         // see these writes.
                         std::lock_guard lock(mutex);
                         functionThread = std::this_thread::get_id();
                         // appContext() is set by the time functions run, since the runtime asked
                         // for the module first.
                         onModuleQueue = appContext()->moduleQueue()->isCurrent();
                       })
        .asyncFunction("tickAsync",
                       [this](double count) {
                         // The count arrives as a double and is truncated. For 100 this sends n =
                         // 0 through 99, which the event test expects before the other thread's
                         // 100 to 199.
                         for (int i = 0; i < static_cast<int>(count); ++i) {
                           sendEvent("onTick", {{"n", i}});
                         }
                       })
        .onCreate([this] {
          ++created;
          // calls is incremented only by describeAsync, so this is true only when no such call had
          // run yet.
          createdBeforeAnyCall = calls == 0;
        });
  }

  std::atomic<int> calls{0};
  std::atomic<int> created{0};
  std::atomic<bool> createdBeforeAnyCall{false};
  std::mutex mutex;
  std::thread::id functionThread;
  bool onModuleQueue = false;
};

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The module must be registered before requireNativeModule runs, because that call creates its
    // object and runs onCreate.
    harness_.runtime().addNativeModule(module_);
    ASSERT_TRUE(
        harness_.run("var m = requireNativeModule('TestModule');"
                     "function nested(depth) { let v = []; for (let i = 1; i < depth; ++i) v = "
                     "[v]; return v; }"));
  }

  JavaScriptHarness harness_;
  std::shared_ptr<TestModule> module_ = std::make_shared<TestModule>();
};

TEST_F(ModuleTest, RecordFieldsTakeTheirDefaultsUnlessGivenAValueOfTheirType) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  // NaN passes the number check, and the expected result shows it as null.
  const Case cases[] = {
      {"{}", R"({"label":"plain","scale":1.0,"loud":false})"},
      {"{label: null, scale: undefined}", R"({"label":"plain","scale":1.0,"loud":false})"},
      {"{label: 'big', scale: -0.5, loud: true, extra: 7}",
       R"({"label":"big","scale":-0.5,"loud":true})"},
      {"{scale: NaN}", R"({"label":"plain","scale":null,"loud":false})"},  // NaN reaches C++
  };
  for (const auto& c : cases) {
    // Each call builds a fresh record, so fields given in one case do not carry over into the
    // next.
    auto outcome = harness_.await(std::string("m.describeAsync(") + c.argument + ")");
    ASSERT_TRUE(outcome.fulfilled) << c.argument << ": " << outcome.error;
    EXPECT_EQ(outcome.value, JSON::parse(c.expected)) << c.argument;
  }
}

TEST_F(ModuleTest, WronglyTypedArgumentsRejectNamingTheArgumentAndTheFunctionDoesNotRun) {
  struct Case {
    const char* call;
    const char* message;
  };
  // A wrong argument count is reported before any conversion and without a colon. Type errors name
  // the 1-based argument and, for records, the field. nested(513) is one level over the limit, and
  // nested(100000) must fail with that same message.
  const Case cases[] = {
      {"m.describeAsync({scale: '2'})",
       "TestModule.describeAsync: argument 1 field \"scale\" expected a number, got a string"},
      {"m.describeAsync({label: 5})",
       "TestModule.describeAsync: argument 1 field \"label\" expected a string, got a number"},
      {"m.describeAsync({loud: 'yes'})",
       "TestModule.describeAsync: argument 1 field \"loud\" expected a boolean, got a string"},
      {"m.describeAsync(null)",
       "TestModule.describeAsync: argument 1 expected an object, got null"},
      {"m.describeAsync([1])",
       "TestModule.describeAsync: argument 1 expected an object, got an array"},
      {"m.pairAsync(true, 3)", "TestModule.pairAsync: argument 2 expected a string, got a number"},
      {"m.pairAsync(1, 'x')", "TestModule.pairAsync: argument 1 expected a boolean, got a number"},
      {"m.describeAsync()", "TestModule.describeAsync expects 1 argument, got 0"},
      {"m.pairAsync(true)", "TestModule.pairAsync expects 2 arguments, got 1"},
      {"m.nothingAsync(1)", "TestModule.nothingAsync expects 0 arguments, got 1"},
      {"m.echoAsync(() => 1)",
       "TestModule.echoAsync: argument 1 expected a value that JSON can hold, nested at most 512 "
       "levels deep, got a function"},
      {"m.echoAsync(nested(513))",
       "TestModule.echoAsync: argument 1 expected a value that JSON can hold, nested at most 512 "
       "levels deep, got an array"},
      {"m.echoAsync(nested(100000))",
       "TestModule.echoAsync: argument 1 expected a value that JSON can hold, nested at most 512 "
       "levels deep, got an array"},
  };
  for (const auto& c : cases) {
    auto outcome = harness_.await(c.call);
    EXPECT_TRUE(outcome.settled) << c.call;
    EXPECT_FALSE(outcome.fulfilled) << c.call;
    EXPECT_EQ(outcome.error, c.message);
  }
  // Every case was rejected before its function ran.
  EXPECT_EQ(module_->calls, 0);
}

TEST_F(ModuleTest, AThrowingFunctionRejectsWithItsMessage) {
  auto outcome = harness_.await("m.failAsync()");
  EXPECT_FALSE(outcome.fulfilled);
  // The exception's message follows "<module>.<function> failed: ".
  EXPECT_EQ(outcome.error, "TestModule.failAsync failed: the disk is full");
}

TEST_F(ModuleTest, ResultsReachJavaScriptConverted) {
  auto text = harness_.await("m.pairAsync(false, 'x')");
  EXPECT_EQ(text.value, JSON("no x"));

  // A void function fulfils with undefined, which the JSON result could not tell from null, so the
  // check is made in JavaScript.
  auto nothing = harness_.await("m.nothingAsync().then((v) => v === undefined)");
  EXPECT_EQ(nothing.value, JSON(true));

  // nested(512) sits exactly at the limit and must come back unchanged.
  auto deepest = harness_.await(
      "m.echoAsync(nested(512)).then((v) => JSON.stringify(v) === JSON.stringify(nested(512)))");
  EXPECT_EQ(deepest.value, JSON(true)) << deepest.error;

  auto entries = harness_.await("m.entriesAsync()");
  EXPECT_EQ(entries.value, JSON::parse(R"({"absent": null, "present": "here"})"));

  // Objects of a list come over whole and in order.
  auto list = harness_.await("m.listAsync()");
  EXPECT_EQ(list.value, JSON::parse(R"([{"b": [1, {"c": null}], "a": "x"},
                                        {"empty": {}, "n": -2.5, "t": true}])"));
}

TEST_F(ModuleTest, FunctionsRunOnTheModuleQueue) {
  std::thread::id javascriptThread;
  // Runs a task on the JavaScript thread just to record that thread's id.
  harness_.runtime().runAndWait(
      [&](JSContextRef) { javascriptThread = std::this_thread::get_id(); });
  ASSERT_TRUE(harness_.await("m.whereAsync()").fulfilled);
  std::lock_guard lock(module_->mutex);
  EXPECT_TRUE(module_->onModuleQueue);
  EXPECT_NE(module_->functionThread, javascriptThread);
  // The function's thread must differ from both the JavaScript thread and the test's thread.
  EXPECT_NE(module_->functionThread, std::this_thread::get_id());  // the main thread
}

TEST_F(ModuleTest, CreationHookRunsOnceBeforeAnyFunction) {
  // A second requireNativeModule must reuse the existing object. So created stays 1, and the
  // identity check below holds.
  ASSERT_TRUE(harness_.run("requireNativeModule('TestModule');"));
  ASSERT_TRUE(harness_.await("m.describeAsync({})").fulfilled);
  EXPECT_EQ(module_->created, 1);
  EXPECT_TRUE(module_->createdBeforeAnyCall);
  EXPECT_EQ(harness_.await("requireNativeModule('TestModule') === m").value, JSON(true));
}

TEST_F(ModuleTest, EventsFromAnyThreadReachListenersInOrder) {
  ASSERT_TRUE(harness_.run(R"(
    var ticks = [];
    var quiet = 0;
    var subscription = m.addListener("onTick", (event) => ticks.push(event.n));
    m.addListener("onQuiet", () => { quiet++; });
  )"));
  // From the module's queue...
  ASSERT_TRUE(harness_.await("m.tickAsync(100)").fulfilled);
  // ...and from a thread of the test's own.
  std::thread sender([&] {
    // tickAsync has already fulfilled, so these sends continue the sequence after its 0 to 99.
    for (int i = 100; i < 200; ++i) module_->sendEvent("onTick", {{"n", i}});
  });
  sender.join();
  // Polls every 10 ms until all 200 ticks have arrived, since delivery is asynchronous.
  auto ticks = harness_.await(R"(new Promise((resolve) => {
    const check = () => ticks.length >= 200 ? resolve(ticks) : setTimeout(check, 10);
    check();
  }))");
  ASSERT_TRUE(ticks.fulfilled);
  JSON expected = JSON::array();
  for (int i = 0; i < 200; ++i) expected.push_back(i);
  EXPECT_EQ(ticks.value, expected);

  // Undeclared events go nowhere; a removed listener hears nothing more.
  module_->sendEvent("onUnknown");
  // Calling remove twice checks that the second call does not throw.
  ASSERT_TRUE(harness_.run("subscription.remove(); subscription.remove();"));
  module_->sendEvent("onTick", {{"n", 999}});
  module_->sendEvent("onQuiet");
  // onQuiet is sent after the 999 tick, and events arrive in order. So once quiet is counted, that
  // tick would already have been heard, and a length still at 200 shows the removed listener was
  // not called.
  auto after = harness_.await(R"(new Promise((resolve) => {
    const check = () => quiet > 0 ? resolve([ticks.length, quiet]) : setTimeout(check, 10);
    check();
  }))");
  EXPECT_EQ(after.value, JSON::parse("[200, 1]"));
}

TEST_F(ModuleTest, ListenersAreIsolatedFromEachOther) {
  ASSERT_TRUE(harness_.run(R"(
    var heard = [];
    var second;
    m.addListener("onTick", () => { heard.push("first"); second.remove(); throw new Error("boom"); });
    second = m.addListener("onTick", () => heard.push("second"));
    m.addListener("onTick", () => heard.push("third"));
  )"));
  // One event reaches three listeners. The first removes the second mid-delivery and then throws.
  module_->sendEvent("onTick", {{"n", 0}});
  auto heard = harness_.await(R"(new Promise((resolve) => {
    const check = () => heard.length >= 2 ? resolve(heard) : setTimeout(check, 10);
    check();
  }))");
  // The first listener's throw is reported and does not stop the third; the second, removed
  // during the delivery, is not called.
  EXPECT_EQ(heard.value, JSON::parse(R"(["first", "third"])"));
  bool reported = false;
  // The thrown error is expected to show up in the harness output instead of stopping delivery.
  for (const auto& line : harness_.output()) reported |= line.find("boom") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST_F(ModuleTest, AddListenerRejectsUnknownEventsAndNonFunctions) {
  auto unknown = harness_.await("m.addListener('onAnything', () => {})");
  // The message lists the declared events in the order events() received them.
  EXPECT_EQ(unknown.error,
            "TestModule has no event \"onAnything\"; its events are: onTick, onQuiet");
  auto notFunction = harness_.await("m.addListener('onTick', 3)");
  EXPECT_EQ(notFunction.error, "TestModule.addListener: the listener must be a function");
}

TEST(ModuleLifetimeTest, EventsAndAnswersAfterTheRuntimeHasEndedAreDropped) {
  auto module = std::make_shared<TestModule>();
  // No runtime has asked for the module yet, so there are no listeners to reach.
  module->sendEvent("onTick");  // before any runtime: dropped
  {
    JavaScriptHarness harness;
    harness.runtime().addNativeModule(module);
    ASSERT_TRUE(harness.run(
        "var m = requireNativeModule('TestModule'); m.addListener('onTick', () => {});"));
    // The outcome is not checked: tickAsync may still be sending on the module queue when the
    // harness is destroyed at the end of the block.
    harness.run("m.tickAsync(1000);");  // may still be sending when the runtime ends
  }
  // The runtime has ended, so this send has to be dropped without reaching the old object.
  module->sendEvent("onTick");
  // The creation hook ran exactly once over the module's whole life.
  EXPECT_EQ(module->created, 1);
}

}  // namespace
}  // namespace ravo::runtime
