/*
 * Tests the delegate base with two recording subscribers that append their name and the event to a
 * shared log and answer from fixed Answers. One test checks that the lifecycle events reach both
 * subscribers, in order. One runs a table of answers through launch, URL and activity, and checks
 * both the combined answer and that both subscribers heard every event. One registers two classes,
 * builds a base from them and then empties the registry.
 */
#include "platform/runtime/application_delegate_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravo::runtime {
namespace {

using uikit::UIApplication;

// The replies a Recorder gives; the defaults match ApplicationDelegateSubscriber's default
// answers: launch true, the other two false.
struct Answers {
  bool launch = true;
  bool open = false;
  bool resume = false;
};

// Holds a reference to the test's log, so the log must outlive every base that owns the recorder.
class Recorder : public ApplicationDelegateSubscriber {
 public:
  Recorder(std::string name, Answers answers, std::vector<std::string>& log)
      : name_(std::move(name)), answers_(answers), log_(log) {}
  bool application(UIApplication&, const std::optional<uikit::LaunchOptions>&) override {
    log_.push_back(name_ + " launch");
    return answers_.launch;
  }
  bool application(UIApplication&, const foundation::URL&, const uikit::OpenURLOptions&) override {
    log_.push_back(name_ + " open");
    return answers_.open;
  }
  bool application(UIApplication&, const uikit::NSUserActivity&,
                   const uikit::RestorationHandler&) override {
    log_.push_back(name_ + " continue");
    return answers_.resume;
  }
  void applicationDidBecomeActive(UIApplication&) override { log_.push_back(name_ + " active"); }
  void applicationWillResignActive(UIApplication&) override { log_.push_back(name_ + " resign"); }
  void applicationDidEnterBackground(UIApplication&) override {
    log_.push_back(name_ + " background");
  }
  void applicationWillEnterForeground(UIApplication&) override {
    log_.push_back(name_ + " foreground");
  }
  void applicationWillTerminate(UIApplication&) override { log_.push_back(name_ + " terminate"); }

 private:
  std::string name_;
  Answers answers_;
  // A reference, so both recorders append to the same vector and their order shows in it.
  std::vector<std::string>& log_;
};

// Builds a base from explicit subscribers, bypassing the registry, so these tests do not depend on
// what is registered; "first" is always called before "second".
ApplicationDelegateBase makeBase(Answers first, Answers second, std::vector<std::string>& log) {
  std::vector<std::unique_ptr<ApplicationDelegateSubscriber>> subscribers;
  subscribers.push_back(std::make_unique<Recorder>("first", first, log));
  subscribers.push_back(std::make_unique<Recorder>("second", second, log));
  return ApplicationDelegateBase(std::move(subscribers));
}

TEST(ApplicationDelegateBaseTest, EveryEventReachesEverySubscriberInOrder) {
  std::vector<std::string> log;
  // Default Answers for both, since only the order of events is checked here.
  auto base = makeBase({}, {}, log);
  auto& application = UIApplication::shared();
  base.applicationDidBecomeActive(application);
  base.applicationWillResignActive(application);
  base.applicationDidEnterBackground(application);
  base.applicationWillEnterForeground(application);
  base.applicationWillTerminate(application);
  // Each event reaches first and then second before the next event starts.
  EXPECT_EQ(log, (std::vector<std::string>{"first active", "second active", "first resign",
                                           "second resign", "first background", "second background",
                                           "first foreground", "second foreground",
                                           "first terminate", "second terminate"}));
}

TEST(ApplicationDelegateBaseTest, AnswersWhatTheSubscribersAnswer) {
  struct Case {
    Answers first, second;
    bool launch, open, resume;
  };
  // Row one: both launch true, so launch gives true, and open and resume stay false. Row two:
  // first's false launch makes launch false, and first's true open makes open true. Row three:
  // second's false launch makes launch false, and second's true resume makes resume true.
  const Case cases[] = {
      {{true, false, false}, {true, false, false}, true, false, false},
      {{false, true, false}, {true, false, false}, false, true, false},
      {{true, false, false}, {false, false, true}, false, false, true},
  };
  auto& application = UIApplication::shared();
  const auto url = foundation::URL::parse("ravo://x");
  const uikit::NSUserActivity activity("me.tavrin.ravo.scan");
  // Each row gets a fresh log and base, so the log check covers only that row's six calls.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    std::vector<std::string> log;
    auto base = makeBase(c.first, c.second, log);
    // The row index is streamed so a failure names its row.
    EXPECT_EQ(base.application(application, std::nullopt), c.launch) << i;
    EXPECT_EQ(base.application(application, *url, {}), c.open) << i;
    EXPECT_EQ(base.application(application, activity, [](const auto&) {}), c.resume) << i;
    // A subscriber's answer never keeps the next one from hearing the event.
    EXPECT_EQ(log, (std::vector<std::string>{"first launch", "second launch", "first open",
                                             "second open", "first continue", "second continue"}))
        << i;
  }
}

TEST(ApplicationDelegateBaseTest, MakesOneSubscriberOfEachRegisteredClass) {
  std::vector<std::string> log;
  // Both factories capture the local log by reference.
  ApplicationDelegateBase::registerSubscriberClasses(
      {[&] { return std::make_unique<Recorder>("a", Answers{}, log); },
       [&] { return std::make_unique<Recorder>("b", Answers{}, log); }});
  // Made while a and b are registered, so it holds one Recorder of each, in that order.
  ApplicationDelegateBase base;
  // Emptied at once, so no later base calls these factories, whose captured log is gone once the
  // test returns.
  ApplicationDelegateBase::registerSubscriberClasses({});
  base.applicationDidBecomeActive(UIApplication::shared());
  EXPECT_EQ(log, (std::vector<std::string>{"a active", "b active"}));
  // After registering {}, a new base has no subscribers, while the base made earlier keeps its
  // two.
  EXPECT_TRUE(ApplicationDelegateBase().subscribers().empty());
}

}  // namespace
}  // namespace ravo::runtime
