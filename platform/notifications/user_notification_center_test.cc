/*
 * Exercises UNUserNotificationCenter against a private session bus and a recorder that plays the
 * desktop notification service. The tests check how a request's content becomes the body and hints
 * the service receives, how the centre finds and follows the session bus, and what completion
 * handlers are told when a request cannot go out. UnreachableBus and a mute socket stand in for
 * buses that fail: the first holds connections in the kernel's backlog until let go and then
 * closes each one, the second never answers. Outcomes gathers handler calls from any thread and
 * lets a test wait for a count of them. Environment variables the centre reads are set per test
 * and put back afterwards.
 */
#include "platform/notifications/user_notification_center.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/notifications/testing/notification_service_recorder.h"

namespace ravo::notifications {
namespace {

using testing::NotificationServiceRecorder;
using testing::PrivateSessionBus;

// Every request gets the title "Title" and relevance 1.0. By default it is time-sensitive, has the
// default sound and is in thread "offers"; tests pass sound=false and an empty thread to see those
// hints disappear.
UNNotificationRequest request(
    std::string identifier, std::string body,
    UNNotificationInterruptionLevel level = UNNotificationInterruptionLevel::timeSensitive,
    bool sound = true, std::string thread = "offers") {
  UNMutableNotificationContent content;
  content.setTitle("Title");
  content.setBody(std::move(body));
  if (sound) content.setSound(UNNotificationSound::defaultSound());
  content.setInterruptionLevel(level);
  content.setRelevanceScore(1.0);
  content.setThreadIdentifier(std::move(thread));
  return UNNotificationRequest::requestWithIdentifier(std::move(identifier), std::move(content));
}

// Sets (none: unsets) an environment variable for the object's life, then puts the former
// value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The former value is copied before set() overwrites it, so that the destructor can restore
    // it; a variable that was absent is unset again.
    if (const char* saved = std::getenv(name)) saved_ = saved;
    set(value);
  }
  ~ScopedEnvironment() { set(saved_); }
  void set(const std::optional<std::string>& value) const {
    // With overwrite 1, setenv replaces any current value; nullopt unsets the variable instead.
    value ? setenv(name_, value->c_str(), 1) : unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// A bus that cannot be reached: a socket that, once let go, closes every connection at once
// and counts them. Until then connections wait in the kernel's backlog, so that requests can
// pile up behind the first attempt.
class UnreachableBus {
 public:
  // The temporary directory gives each instance its own socket path.
  UnreachableBus() : directory_("ravo-unreachable-bus") {
    const std::string path = (directory_.path() / "socket").string();
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Copying at most size-1 bytes keeps the zeroed last byte as the terminator; a longer path is
    // cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // On any failure address_ stays empty and no thread is started; the tests assert on the
    // address, and the destructor then skips the pipe write and join.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 16) || pipe2(stop_, O_CLOEXEC)) {
      return;
    }
    // The socket given in D-Bus address form, which the centre and DBUS_SESSION_BUS_ADDRESS take.
    address_ = "unix:path=" + path;
    thread_ = std::thread([this] { serve(); });
  }
  ~UnreachableBus() {
    if (thread_.joinable()) {
      // 'x' is the one byte that makes serve() return; letGo_ is set too, in case the thread wakes
      // for the listener first.
      letGo_ = true;
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    // Descriptors still at -1 were never opened and are skipped.
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  UnreachableBus(const UnreachableBus&) = delete;
  UnreachableBus& operator=(const UnreachableBus&) = delete;

  // Empty when the socket could not be made.
  const std::string& address() const { return address_; }
  // The "" literal's terminating NUL is the byte written. It wakes serve() without ending it, and
  // from then on the listener is polled, so the backlog drains.
  void letGo() {
    letGo_ = true;
    (void)!write(stop_[1], "", 1);
  }
  // How many connections serve() accepted and closed.
  int connections() const { return connections_; }
  // Whether a connection waits in the backlog (before the bus is let go), within 30 s.
  bool attempted() const {
    // A listening socket polls readable when a connection waits to be accepted. Since serve() does
    // not accept before letGo(), this sees the centre's first attempt within 30000 ms.
    pollfd pending{listener_, POLLIN, 0};
    return poll(&pending, 1, 30000) == 1;
  }

 private:
  void serve() {
    for (;;) {
      // Until letGo_ is set the listener asks for no events, so poll ignores it and connections
      // stay queued. The set is rebuilt on each pass, so the change takes effect on the next wake.
      pollfd fds[2] = {{stop_[0], POLLIN, 0},
                       {listener_, static_cast<short>(letGo_ ? POLLIN : 0), 0}};
      // A failed poll, such as one interrupted by a signal, is just retried.
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[0].revents) {
        char byte;
        // Only 'x' ends the loop; letGo()'s NUL byte just leads to a new poll with the listener
        // included.
        if (read(stop_[0], &byte, 1) == 1 && byte == 'x') return;
        continue;
      }
      if (fds[1].revents & POLLIN) {
        // Each connection is closed as soon as it is accepted, so the client sees the bus refuse
        // it, and it is counted once.
        int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
          ++connections_;
          close(connection);
        }
      }
    }
  }

  ravo::testing::TemporaryDirectory directory_;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::string address_;
  // Both are atomic because the test thread and serve() touch them.
  std::atomic<bool> letGo_ = false;
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// What the centre told the requests' completion handlers, in the order it told them.
class Outcomes {
 public:
  // One handler call: the request's identifier, the error code (none on success), and the error's
  // description (empty on success).
  struct Told {
    std::string identifier;
    std::optional<UNError::Code> error;
    std::string description;
  };
  // The handler captures `this`, so the Outcomes must outlive every call; a test whose handlers
  // may run after it has moved on keeps it in a shared_ptr.
  UNUserNotificationCenter::CompletionHandler handlerFor(std::string identifier) {
    return [this, identifier](std::optional<UNError> error) {
      std::lock_guard lock(mutex_);
      told_.push_back(Told{identifier, error ? std::optional(error->code) : std::nullopt,
                           error ? error->localizedDescription : ""});
      changed_.notify_all();
    };
  }
  // What was told, after waiting (up to a minute) until `count` handlers have been told.
  std::vector<Told> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns when `count` is reached or after 60 s, with a copy of what was told either way, so
    // callers check the size. waitFor(0) returns at once.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return told_.size() >= count; });
    return told_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Told> told_;
};

class UserNotificationCenterTest : public ::testing::Test {
 protected:
  // Each test gets a fresh private bus; without one the test stops here.
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }
  PrivateSessionBus bus_;
};

TEST_F(UserNotificationCenterTest, MapsTheRequestOntoTheDesktopService) {
  // The service offers "body" but not "body-markup", so the body must arrive unescaped.
  NotificationServiceRecorder service(bus_.address(), {"body", "sound"});
  // owned() tells whether the recorder holds the service's bus name; without that, nothing would
  // reach it.
  ASSERT_TRUE(service.owned());
  UNUserNotificationCenter center(bus_.address());
  center.add(request("A-1", "first <b>&amp; line\nsecond"));

  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  const auto& shown = received[0];
  EXPECT_FALSE(shown.appName.empty());
  EXPECT_EQ(shown.replacesId, 0u);
  EXPECT_EQ(shown.appIcon, "");
  EXPECT_EQ(shown.summary, "Title");
  EXPECT_EQ(shown.body, "first <b>&amp; line\nsecond") << "no markup service: the text as is";
  EXPECT_TRUE(shown.actions.empty());
  // -1 is the desktop notification protocol's "let the server decide" timeout.
  EXPECT_EQ(shown.expireTimeout, -1);
  // Hints are compared in printed form. A time-sensitive level gives urgency 1, the default sound
  // a sound-name, and the identifier and thread travel as hints of their own.
  EXPECT_EQ(shown.hints,
            (std::map<std::string, std::string>{{"urgency", "byte 0x01"},
                                                {"sound-name", "'message-new-instant'"},
                                                {"x-notification-identifier", "'A-1'"},
                                                {"x-thread-identifier", "'offers'"}}));
}

TEST_F(UserNotificationCenterTest, MapsLevelsSoundAndThreadToHints) {
  NotificationServiceRecorder service(bus_.address(), {"body"});
  UNUserNotificationCenter center(bus_.address());
  struct Case {
    UNNotificationInterruptionLevel level;
    const char* urgency;
  };
  // Passive maps to 0, active and time-sensitive both to 1, and critical to 2.
  const Case cases[] = {{UNNotificationInterruptionLevel::passive, "byte 0x00"},
                        {UNNotificationInterruptionLevel::active, "byte 0x01"},
                        {UNNotificationInterruptionLevel::timeSensitive, "byte 0x01"},
                        {UNNotificationInterruptionLevel::critical, "byte 0x02"}};
  // All four share the identifier "id", yet each is expected as a notification of its own, in the
  // order added.
  for (const Case& c : cases) center.add(request("id", "", c.level, /*sound=*/false, ""));

  auto received = service.waitFor(std::size(cases));
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(received[i].hints["urgency"], cases[i].urgency) << i;
    // Without a sound, the service is told to stay silent rather than only getting no sound name.
    EXPECT_EQ(received[i].hints["suppress-sound"], "true") << "no sound: the service stays silent";
    EXPECT_FALSE(received[i].hints.contains("sound-name"));
    EXPECT_FALSE(received[i].hints.contains("x-thread-identifier")) << "no thread, no hint";
  }
}

TEST_F(UserNotificationCenterTest, EscapesTheBodyForAServiceThatReadsMarkup) {
  // Offering "body-markup" makes the centre escape the body.
  NotificationServiceRecorder service(bus_.address(), {"body", "body-markup"});
  UNUserNotificationCenter center(bus_.address());
  center.add(request("B-1", "¥1,200 <i>& more"));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  // "<", ">" and "&" become entities, while the non-ASCII "¥" passes unchanged.
  EXPECT_EQ(received[0].body, "¥1,200 &lt;i&gt;&amp; more");
}

TEST_F(UserNotificationCenterTest, FindsTheSessionBusAndFollowsItWhenItChanges) {
  // The variable is saved by hand and restored at the end of the test.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string previous = saved ? saved : "";
  // A centre made without an address looks up the session bus from the environment; the test
  // expects this lookup to happen again for each request.
  UNUserNotificationCenter center;
  {
    // The first recorder ends with this scope, before the second bus exists.
    NotificationServiceRecorder service(bus_.address(), {"body"});
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    center.add(request("C-1", "on the first bus"));
    EXPECT_EQ(service.waitFor(1).size(), 1u);
  }
  PrivateSessionBus second;
  ASSERT_FALSE(second.address().empty());
  NotificationServiceRecorder service(second.address(), {"body"});
  setenv("DBUS_SESSION_BUS_ADDRESS", second.address().c_str(), 1);
  center.add(request("C-2", "on the second bus"));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "on the second bus");
  // Restores the variable, or unsets it if it was absent before.
  saved ? setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1)
        : unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(UserNotificationCenterTest, PassesOverRequestsWithoutATrace) {
  ::testing::internal::CaptureStderr();
  {
    // A bus without a notification service.
    UNUserNotificationCenter center(bus_.address());
    // Two requests on a bus where no one owns the notification service.
    center.add(request("D-1", "nobody listens"));
    center.add(request("D-2", "nobody listens"));
  }
  {
    // A bus that has gone.
    PrivateSessionBus gone;
    std::string address = gone.address();
    // The bus is stopped before the centre is made, so its address leads nowhere.
    gone.stop();
    UNUserNotificationCenter center(address);
    center.add(request("D-3", "no bus"));
  }
  {
    // No session bus at all.
    const char* savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    std::optional<std::string> bus, runtime;
    if (savedBus) bus = savedBus;
    if (savedRuntime) runtime = savedRuntime;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // With the variable unset and a runtime directory that does not exist, there is no session bus
    // to find.
    setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
    UNUserNotificationCenter center;
    center.add(request("D-4", "no session"));
    bus ? setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1)
        : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    runtime ? setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
  }
  // All three kinds of failure must have stayed silent.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A service that appears later on the same bus gets the next request (and perhaps the one
  // before, which the centre may not have sent yet when the service came).
  UNUserNotificationCenter center(bus_.address());
  center.add(request("D-5", "before"));
  NotificationServiceRecorder service(bus_.address(), {"body"});
  center.add(request("D-6", "after"));
  auto received = service.waitFor(1);
  ASSERT_FALSE(received.empty());
  // If D-5 was still waiting when the service came, it arrives first, so one more is waited for;
  // either way D-6 must be the last one.
  if (received[0].hints["x-notification-identifier"] == "'D-5'") received = service.waitFor(2);
  EXPECT_EQ(received.back().hints["x-notification-identifier"], "'D-6'");
}

TEST_F(UserNotificationCenterTest, RequestsForABusThatCannotBeReachedArePassedOverAtOnce) {
  UnreachableBus unreachable;
  ASSERT_FALSE(unreachable.address().empty());
  NotificationServiceRecorder service(bus_.address(), {"body"});
  ASSERT_TRUE(service.owned());
  // The session bus starts out as the unreachable one.
  ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", unreachable.address());
  Outcomes outcomes;
  UNUserNotificationCenter center;  // on the session bus, which each request finds anew
  // The first add starts a connection that waits in the backlog; the other nine queue behind it.
  for (int i = 0; i < 10; ++i) {
    const std::string identifier = "H-" + std::to_string(i);
    center.add(request(identifier, "no bus"), outcomes.handlerFor(identifier));
  }
  // Switched before H-10, so that H-10 finds the bus that answers when its turn comes.
  session.set(bus_.address());
  center.add(request("H-10", "on a bus that answers"), outcomes.handlerFor("H-10"));
  // The one waiting connection is accepted and closed, which fails that attempt.
  unreachable.letGo();

  // The last request goes out only after every earlier one has been dealt with.
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hints["x-notification-identifier"], "'H-10'");
  // Exactly one connection: the ten requests waiting for that bus share the single failed attempt
  // instead of each trying again.
  EXPECT_EQ(unreachable.connections(), 1)
      << "the requests waiting for a bus that could not be reached tried it again";
  // Eleven outcomes in the order added: ten busUnreachable, each naming the unreachable address,
  // then H-10 with no error.
  auto told = outcomes.waitFor(11);
  ASSERT_EQ(told.size(), 11u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(told[i].identifier, "H-" + std::to_string(i));
    EXPECT_EQ(told[i].error, UNError::Code::busUnreachable);
    EXPECT_NE(told[i].description.find(unreachable.address()), std::string::npos)
        << told[i].description;
  }
  EXPECT_EQ(told[10].identifier, "H-10");
  EXPECT_EQ(told[10].error, std::nullopt) << told[10].description;
}

TEST_F(UserNotificationCenterTest, AtTheQueuesLimitTheOldestWaitingRequestGivesWayAndIsToldSo) {
  UnreachableBus unreachable;  // holds the first request up, then cannot be reached
  ASSERT_FALSE(unreachable.address().empty());
  NotificationServiceRecorder service(bus_.address(), {"body"});
  ASSERT_TRUE(service.owned());
  ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", unreachable.address());
  Outcomes outcomes;
  UNUserNotificationCenter center;
  // "held" is sent first and stays in progress while its connection sits in the backlog.
  center.add(request("held", "held up"), outcomes.handlerFor("held"));
  // Waits until the connection is queued, so the requests below are counted as waiting behind it
  // and not in progress.
  ASSERT_TRUE(unreachable.attempted()) << "the centre did not start sending the first request";

  // Later requests will find the real bus once "held" has failed.
  session.set(bus_.address());
  constexpr std::size_t kLimit = UNUserNotificationCenter::kMaxWaitingRequests;
  auto identifier = [](std::size_t i) { return "L-" + std::to_string(i); };
  // kLimit + 3 requests: each one added past the limit pushes out the oldest waiting one, so L-0,
  // L-1 and L-2 give way.
  for (std::size_t i = 0; i < kLimit + 3; ++i) {
    center.add(request(identifier(i), "offer " + std::to_string(i)),
               outcomes.handlerFor(identifier(i)));
  }
  // The three oldest waiting ones gave way to the newest, and were told so at once.
  auto told = outcomes.waitFor(0);
  ASSERT_EQ(told.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(told[i].identifier, identifier(i));
    EXPECT_EQ(told[i].error, UNError::Code::tooManyWaiting);
    // The description is expected to contain the text "64".
    EXPECT_NE(told[i].description.find("64"), std::string::npos) << told[i].description;
  }

  // "held" now fails, and the kLimit waiting requests L-3 onward go to the real bus in order.
  unreachable.letGo();
  auto received = service.waitFor(kLimit);
  ASSERT_EQ(received.size(), kLimit);
  for (std::size_t i = 0; i < kLimit; ++i) {
    EXPECT_EQ(received[i].hints["x-notification-identifier"], "'" + identifier(i + 3) + "'");
  }
  // kLimit + 4 outcomes: the three that gave way, then "held", then the kLimit sent ones.
  told = outcomes.waitFor(kLimit + 4);
  ASSERT_EQ(told.size(), kLimit + 4);
  EXPECT_EQ(told[3].identifier, "held");
  EXPECT_EQ(told[3].error, UNError::Code::busUnreachable);
  for (std::size_t i = 4; i < told.size(); ++i) {
    // After "held", told[i] is L-(i-1); for example told[4] is L-3, the oldest one that was kept.
    EXPECT_EQ(told[i].identifier, identifier(i - 1));
    EXPECT_EQ(told[i].error, std::nullopt) << told[i].description;
  }
}

TEST_F(UserNotificationCenterTest, WithoutASessionBusTheHandlerIsToldThereIsNone) {
  // nullopt unsets the variable, and the runtime directory below does not exist, so no bus can be
  // found.
  ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  ScopedEnvironment runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  Outcomes outcomes;
  UNUserNotificationCenter center;
  center.add(request("N-1", "no session"), outcomes.handlerFor("N-1"));
  auto told = outcomes.waitFor(1);
  ASSERT_EQ(told.size(), 1u);
  // The handler gets noBus, not busUnreachable.
  EXPECT_EQ(told[0].error, UNError::Code::noBus);
}

// Runs `work` on a thread of its own; false when it has not returned within `limit` (the
// thread is then left behind, so that the test itself never hangs).
bool returnsWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  // The promise is shared with the detached thread, which may set it after this function has
  // returned.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  // True only if `work` finished within `limit`.
  return finished.wait_for(limit) == std::future_status::ready;
}

TEST_F(UserNotificationCenterTest, ABusThatNeverSpeaksCostsTheCallerNothing) {
  // A socket that accepts connections (the kernel does, into its backlog) and never answers.
  ravo::testing::TemporaryDirectory directory("ravo-mute-bus");
  const std::string socketPath = (directory.path() / "socket").string();
  // The listener is never accepted from; connections complete into the backlog, up to listen's
  // limit, and get no reply.
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);

  // Made on the heap so that it can be deleted inside the watched thread; if that hangs, the
  // centre is abandoned instead of blocking the test.
  auto* center = new UNUserNotificationCenter("unix:path=" + socketPath);
  // Shared, so that handlers running after a timed-out returnsWithin still find it alive.
  auto outcomes = std::make_shared<Outcomes>();
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(10), [center, outcomes] {
    for (int i = 0; i < 5; ++i) {
      const std::string identifier = "F-" + std::to_string(i);
      center->add(request(identifier, "muted"), outcomes->handlerFor(identifier));
    }
    delete center;  // and ending the centre does not wait for the bus either
  })) << "adding (or ending the centre) waited on a bus that never speaks";
  // The listener is closed only after the centre has ended.
  close(listener);
  // The requests it had not sent were passed over, each told so once.
  auto told = outcomes->waitFor(5);
  ASSERT_EQ(told.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(told[i].identifier, "F-" + std::to_string(i));
    // Each request still unsent when the centre ended is told centerEnded, once.
    EXPECT_EQ(told[i].error, UNError::Code::centerEnded);
  }
}

TEST_F(UserNotificationCenterTest, AServiceThatNeverAnswersIsAskedOnceAndStillGetsTheRequests) {
  // The recorder never replies to the question about its capabilities, although it would offer
  // markup.
  NotificationServiceRecorder service(bus_.address(), {"body", "body-markup"},
                                      /*answersCapabilities=*/false);
  ASSERT_TRUE(service.owned());
  UNUserNotificationCenter center(bus_.address());
  // Five adds must finish within 2500 ms, without waiting for that reply.
  EXPECT_TRUE(returnsWithin(std::chrono::milliseconds(2500), [&center] {
    for (int i = 0; i < 5; ++i) center.add(request("G-" + std::to_string(i), "a <b>"));
  })) << "adding waited for the service's capabilities";
  // Once the question has timed out, they go as plain text, in order.
  auto received = service.waitFor(5);
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(received[i].hints["x-notification-identifier"], "'G-" + std::to_string(i) + "'");
    // The body is not escaped: with the capabilities unknown, the centre sends it as plain text.
    EXPECT_EQ(received[i].body, "a <b>");
  }
  center.add(request("G-5", "later"));
  EXPECT_EQ(service.waitFor(6).size(), 6u);
  // After the unanswered question, the centre does not ask the same service again.
  EXPECT_EQ(service.capabilityQuestions(), 1) << "a service that did not answer is not asked again";
}

TEST_F(UserNotificationCenterTest, SendsTextThatIsNoValidUTF8AsValidText) {
  NotificationServiceRecorder service(bus_.address(), {"body"});
  UNUserNotificationCenter center(bus_.address());
  // Seven bytes, including a 0xff byte and an embedded NUL; the length is given so that the NUL is
  // kept.
  center.add(request("E-1", std::string("ok\xff\0end", 7)));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  // The expected body has one U+FFFD (EF BF BD) in place of the two bytes between "ok" and "end".
  // The literal is split so that "e" is not read as part of the \xBD escape.
  EXPECT_EQ(received[0].body,
            "ok\xEF\xBF\xBD"
            "end");
}

}  // namespace
}  // namespace ravo::notifications
