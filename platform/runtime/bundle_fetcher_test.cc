/*
 * Tests the fetcher's length limits. An endless answer from a scripted server, in each of three
 * framings, is fetched in a death-test child with a memory bound and must fail, naming the bundle
 * limit. A 1000-byte answer and a 1000-byte file must be read whole with a limit of 1000 and
 * refused with a limit of 999.
 */
#include "platform/runtime/bundle_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/url.h"

namespace ravo::runtime {
namespace {

using namespace std::chrono_literals;
using ravo::testing::ScriptedHTTPServer;

// Passed as the child's bound: 512 MiB, eight times the 64 MiB bundle limit.
constexpr std::size_t kChildMemory = std::size_t{512} << 20;

TEST(BundleFetcherTest, AnEndlessAnswerFailsAtTheBundleLimitAndSaysIt) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  using Framing = ScriptedHTTPServer::Framing;
  for (Framing framing : {Framing::chunked, Framing::untilClose, Framing::declaredLength}) {
    SCOPED_TRACE(static_cast<int>(framing));
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [framing] {
                      ScriptedHTTPServer server({ScriptedHTTPServer::endlessBody(200, framing)});
                      const FetchResult fetched =
                          fetchURL(server.baseURL() + "/index.bundle", 60s, nullptr);
                      // Printed so that the error shows in the child's output.
                      std::fprintf(stderr, "%s\n", fetched.error.c_str());
                      return !fetched.succeeded && fetched.tooLarge && fetched.body.empty() &&
                             fetched.error == "the answer is larger than 64 MiB";
                    },
                    kChildMemory),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST(BundleFetcherTest, ReadsAnAnswerOrAFileUpToItsLimitExactly) {
  const std::string body(1000, 'b');
  ScriptedHTTPServer server({ScriptedHTTPServer::answer(200, body)});
  ravo::testing::TemporaryDirectory directory{"ravo-fetch"};
  std::ofstream(directory.path() / "index.bundle") << body;
  const std::string file =
      foundation::URL::fileURL(directory.path() / "index.bundle").absoluteString();
  // The same checks run on an http answer and on a file, because the two take different paths to
  // the same limit.
  for (const std::string& url : {server.baseURL() + "/index.bundle", file}) {
    SCOPED_TRACE(url);
    const FetchResult whole = fetchURL(url, 30s, 1000, nullptr);
    EXPECT_TRUE(whole.succeeded) << whole.error;
    EXPECT_EQ(whole.body, body);
    // One byte below the body's length must fail with nothing kept; 999 is not a whole KiB, so the
    // message says "999 bytes".
    const FetchResult cut = fetchURL(url, 30s, 999, nullptr);
    EXPECT_FALSE(cut.succeeded);
    EXPECT_TRUE(cut.body.empty());
    EXPECT_NE(cut.error.find("larger than 999 bytes"), std::string::npos) << cut.error;
  }
  EXPECT_EQ(lengthInWords(4096), "4 KiB");
  EXPECT_EQ(lengthInWords(kBundleLengthLimit), "64 MiB");
  EXPECT_EQ(lengthInWords(1), "1 byte");
}

}  // namespace
}  // namespace ravo::runtime
