#include "platform/notifications/user_notification_center.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

  // A service that appears later on the same bus gets the next request.
  UNUserNotificationCenter center(bus_.address());
  center.add(request("D-5", "before"));
  NotificationServiceRecorder service(bus_.address(), {"body"});
  center.add(request("D-6", "after"));
  auto received = service.waitFor(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].hints["x-notification-identifier"], "'D-6'");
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
