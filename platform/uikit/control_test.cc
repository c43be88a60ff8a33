/*
 * Tests the control event masks and target-actions. Each case gives a fresh button four actions
 * that append letters to a shared string and sends one mask; the letters' order shows registration
 * order, and their count shows one run per action. A further test checks that actions get the
 * sender and that one added mid-call waits.
 */
#include "platform/uikit/control.h"

#include <gtest/gtest.h>

#include "platform/uikit/button.h"

namespace ravo::uikit {
namespace {

namespace Event = UIControlEvent;

TEST(UIControlTest, EventMasks) {
  EXPECT_EQ(Event::allTouchEvents, 0xFFFu);
  EXPECT_EQ(Event::allTouchEvents & Event::touchDown, Event::touchDown);
  EXPECT_EQ(Event::allTouchEvents & Event::touchCancel, Event::touchCancel);
  EXPECT_EQ(Event::allTouchEvents & Event::valueChanged, 0u);
}

TEST(UIControlTest, SendActionsRunsEachMatchingActionOnceInRegistrationOrder) {
  struct Case {
    const char* name;
    ControlEvents sent;
    std::string expected;
  };
  // For example, allTouchEvents (0xFFF) holds touchUpInside and touchCancel but not valueChanged
  // (bit 12), so a, b and d run and c does not.
  const Case cases[] = {
      {"all touch events", Event::allTouchEvents, "abd"},
      {"touch up inside", Event::touchUpInside, "ab"},
      {"touch down", Event::touchDown, "b"},
      {"value changed", Event::valueChanged, "cd"},
      {"nothing", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new button per case, so that neither letters nor targets carry over between cases.
    auto button = std::make_shared<UIButton>();
    std::string ran;
    button->addTarget([&](UIControl&) { ran += 'a'; }, Event::touchUpInside);
    // Registered for many events: still once per call.
    button->addTarget([&](UIControl&) { ran += 'b'; }, Event::allTouchEvents);
    button->addTarget([&](UIControl&) { ran += 'c'; }, Event::valueChanged);
    button->addTarget([&](UIControl&) { ran += 'd'; }, Event::touchCancel | Event::valueChanged);
    button->sendActions(c.sent);
    EXPECT_EQ(ran, c.expected);
  }
}

TEST(UIControlTest, ActionsGetTheSenderAndMayRegisterMore) {
  auto button = std::make_shared<UIButton>();
  int later = 0;
  UIControl* sender = nullptr;
  button->addTarget(
      [&](UIControl& control) {
        sender = &control;
        control.addTarget([&](UIControl&) { ++later; }, Event::touchUpInside);
      },
      Event::touchUpInside);
  button->sendActions(Event::touchUpInside);
  EXPECT_EQ(sender, button.get());
  EXPECT_EQ(later, 0);  // added during the call: waits for the next one
  button->sendActions(Event::touchUpInside);
  EXPECT_EQ(later, 1);
  // Both registered actions listen to touchUpInside alone, so their union is that single bit.
  EXPECT_EQ(button->allControlEvents(), Event::touchUpInside);
}

}  // namespace
}  // namespace ravo::uikit
