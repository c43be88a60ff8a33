/*
 * Checks parseLaunchArguments. The accepted forms give their request, and each wrong command line
 * gives an error that starts with the problem and the usage and carries no request. Help gives
 * only the usage.
 */
#include "platform/uikit/launch_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ravo::uikit {
namespace {

// Prepends "app" as argv[0] and ends argv with a null pointer, as a real one is. The pointers
// point into arguments, which lives until the call returns.
ParsedLaunchArguments parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "app");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // argc counts "app" and the operands, but not the trailing null pointer.
  return parseLaunchArguments(static_cast<int>(arguments.size()), argv.data());
}

TEST(LaunchArgumentsTest, TakesARequestAndNamesTheArgumentThatIsWrong) {
  EXPECT_TRUE(std::holds_alternative<std::monostate>(parse({}).request));
  EXPECT_EQ(parse({}).error, "");
  auto open = parse({"--open", "ravo://offer/1"});
  ASSERT_EQ(open.error, "");
  EXPECT_EQ(std::get<OpenURLRequest>(open.request).url.absoluteString(), "ravo://offer/1");
  auto activity = parse({"--continue-activity", "offer.view", "https://example.com/o/1"});
  ASSERT_EQ(activity.error, "");
  EXPECT_EQ(std::get<ContinueActivityRequest>(activity.request).activityType, "offer.view");

  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  const Case cases[] = {
      {{"--bogus"}, "unknown option \"--bogus\""},
      {{"ravo://offer/1"}, "unexpected argument \"ravo://offer/1\""},
      {{"--open"}, "--open needs a URL"},
      {{"--open", "offer/1"}, "--open takes an absolute URL, not \"offer/1\""},
      {{"--open", "ravo://a", "ravo://b"}, "unexpected argument \"ravo://b\""},
      {{"--continue-activity"}, "--continue-activity needs an activity type"},
      {{"--continue-activity", ""}, "--continue-activity takes a non-empty activity type"},
      {{"--continue-activity", "t", "x y"},
       "--continue-activity takes an absolute URL after the type, not \"x y\""},
      {{"--continue-activity", "t", "ravo://a", "more"}, "unexpected argument \"more\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    auto parsed = parse(c.arguments);
    // Each message names the problem on its first line and goes on with the usage; the next check
    // requires that it not end in a newline.
    EXPECT_THAT(parsed.error, ::testing::StartsWith("app: " + c.problem + "\nusage: app "));
    EXPECT_NE(parsed.error.back(), '\n');
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed.request));
  }
}

TEST(LaunchArgumentsTest, HelpGivesTheUsageAndNoRequest) {
  for (const char* help : {"--help", "-h"}) {
    SCOPED_TRACE(help);
    auto parsed = parse({help});
    // Help goes to its own field, not to the error, so the caller can print it on standard output.
    EXPECT_THAT(parsed.help, ::testing::StartsWith("usage: app "));
    EXPECT_EQ(parsed.error, "");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(parsed.request));
  }
}

}  // namespace
}  // namespace ravo::uikit
