#include "platform/notifications/user_notification_center.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/notifications/testing/notification_service_recorder.h"

namespace ravo::notifications {
namespace {

using testing::NotificationServiceRecorder;
using testing::PrivateSessionBus;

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

class UserNotificationCenterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon did not start"; }
  PrivateSessionBus bus_;
};

TEST_F(UserNotificationCenterTest, MapsTheRequestOntoTheDesktopService) {
  NotificationServiceRecorder service(bus_.address(), {"body", "sound"});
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
  EXPECT_EQ(shown.expireTimeout, -1);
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
  const Case cases[] = {{UNNotificationInterruptionLevel::passive, "byte 0x00"},
                        {UNNotificationInterruptionLevel::active, "byte 0x01"},
                        {UNNotificationInterruptionLevel::timeSensitive, "byte 0x01"},
                        {UNNotificationInterruptionLevel::critical, "byte 0x02"}};
  for (const Case& c : cases) center.add(request("id", "", c.level, /*sound=*/false, ""));

  auto received = service.waitFor(std::size(cases));
  ASSERT_EQ(received.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(received[i].hints["urgency"], cases[i].urgency) << i;
    EXPECT_EQ(received[i].hints["suppress-sound"], "true") << "no sound: the service stays silent";
    EXPECT_FALSE(received[i].hints.contains("sound-name"));
    EXPECT_FALSE(received[i].hints.contains("x-thread-identifier")) << "no thread, no hint";
  }
}

TEST_F(UserNotificationCenterTest, EscapesTheBodyForAServiceThatReadsMarkup) {
  NotificationServiceRecorder service(bus_.address(), {"body", "body-markup"});
  UNUserNotificationCenter center(bus_.address());
  center.add(request("B-1", "¥1,200 <i>& more"));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body, "¥1,200 &lt;i&gt;&amp; more");
}

TEST_F(UserNotificationCenterTest, FindsTheSessionBusAndFollowsItWhenItChanges) {
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string previous = saved ? saved : "";
  UNUserNotificationCenter center;
  {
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
  saved ? setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1)
        : unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(UserNotificationCenterTest, PassesOverRequestsWithoutATrace) {
  ::testing::internal::CaptureStderr();
  {
    // A bus without a notification service.
    UNUserNotificationCenter center(bus_.address());
    center.add(request("D-1", "nobody listens"));
    center.add(request("D-2", "nobody listens"));
  }
  {
    // A bus that has gone.
    PrivateSessionBus gone;
    std::string address = gone.address();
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
    setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
    UNUserNotificationCenter center;
    center.add(request("D-4", "no session"));
    bus ? setenv("DBUS_SESSION_BUS_ADDRESS", bus->c_str(), 1)
        : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    runtime ? setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  // A service that appears later on the same bus gets the next request (and perhaps the one
  // before, which the centre may not have sent yet when the service came).
  UNUserNotificationCenter center(bus_.address());
  center.add(request("D-5", "before"));
  NotificationServiceRecorder service(bus_.address(), {"body"});
  center.add(request("D-6", "after"));
  auto received = service.waitFor(1);
  ASSERT_FALSE(received.empty());
  if (received[0].hints["x-notification-identifier"] == "'D-5'") received = service.waitFor(2);
  EXPECT_EQ(received.back().hints["x-notification-identifier"], "'D-6'");
}

// Runs `work` on a thread of its own; false when it has not returned within `limit` (the
// thread is then left behind, so that the test itself never hangs).
bool returnsWithin(std::chrono::milliseconds limit, std::function<void()> work) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread([work = std::move(work), done] {
    work();
    done->set_value();
  }).detach();
  return finished.wait_for(limit) == std::future_status::ready;
}

TEST_F(UserNotificationCenterTest, ABusThatNeverSpeaksCostsTheCallerNothing) {
  // A socket that accepts connections (the kernel does, into its backlog) and never answers.
  ravo::testing::TemporaryDirectory directory("ravo-mute-bus");
  const std::string socketPath = (directory.path() / "socket").string();
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 16), 0);

  auto* center = new UNUserNotificationCenter("unix:path=" + socketPath);
  EXPECT_TRUE(returnsWithin(std::chrono::seconds(10), [center] {
    for (int i = 0; i < 5; ++i) center->add(request("F-" + std::to_string(i), "muted"));
    delete center;  // and ending the centre does not wait for the bus either
  })) << "adding (or ending the centre) waited on a bus that never speaks";
  close(listener);
}

TEST_F(UserNotificationCenterTest, AServiceThatNeverAnswersIsAskedOnceAndStillGetsTheRequests) {
  NotificationServiceRecorder service(bus_.address(), {"body", "body-markup"},
                                      /*answersCapabilities=*/false);
  ASSERT_TRUE(service.owned());
  UNUserNotificationCenter center(bus_.address());
  EXPECT_TRUE(returnsWithin(std::chrono::milliseconds(2500), [&center] {
    for (int i = 0; i < 5; ++i) center.add(request("G-" + std::to_string(i), "a <b>"));
  })) << "adding waited for the service's capabilities";
  // Once the question has timed out, they go as plain text, in order.
  auto received = service.waitFor(5);
  ASSERT_EQ(received.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(received[i].hints["x-notification-identifier"], "'G-" + std::to_string(i) + "'");
    EXPECT_EQ(received[i].body, "a <b>");
  }
  center.add(request("G-5", "later"));
  EXPECT_EQ(service.waitFor(6).size(), 6u);
  EXPECT_EQ(service.capabilityQuestions(), 1) << "a service that did not answer is not asked again";
}

TEST_F(UserNotificationCenterTest, SendsTextThatIsNoValidUTF8AsValidText) {
  NotificationServiceRecorder service(bus_.address(), {"body"});
  UNUserNotificationCenter center(bus_.address());
  center.add(request("E-1", std::string("ok\xff\0end", 7)));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].body,
            "ok\xEF\xBF\xBD"
            "end");
}

}  // namespace
}  // namespace ravo::notifications
