/*
 * Checks that BundleURLProvider takes its address from DEV_SERVER and gives a bundle URL only when
 * the status path answers with the running text and a success status. Each case starts a local
 * HTTP server, points DEV_SERVER at it through DevServerVariable, asks for the URL, then reads
 * statusProblem for that address to check the clause recorded by the same request. The
 * endless-answer case runs in a child process through exitWithCheckUnderBounds, with
 * std::size_t{512} << 20 (512 MiB) as its bound, and expects the child to exit with code 0.
 */
#include "platform/runtime/bundle_url_provider.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/scripted_http_server.h"
#include "platform/runtime/testing_http_server.h"

namespace ravo::runtime {
namespace {

// Sets DEV_SERVER for one scope and always unsets it on destruction, so no case leaves a value
// behind; it does not restore a value that was set before.
class DevServerVariable {
 public:
  explicit DevServerVariable(const std::optional<std::string>& value) {
    if (value) {
      setenv("DEV_SERVER", value->c_str(), 1);
    } else {
      unsetenv("DEV_SERVER");
    }
  }
  ~DevServerVariable() { unsetenv("DEV_SERVER"); }
};

TEST(BundleURLProviderTest, HostAndPortComeFromDevServerOrTheDefault) {
  {
    DevServerVariable variable(std::nullopt);
    EXPECT_EQ(BundleURLProvider::shared().packagerServerHostPort(), "localhost:8081");
  }
  {
    // An empty value counts as unset, so the default address comes back.
    DevServerVariable variable("");
    EXPECT_EQ(BundleURLProvider::shared().packagerServerHostPort(), "localhost:8081");
  }
  {
    DevServerVariable variable("127.0.0.1:9000");
    EXPECT_EQ(BundleURLProvider::shared().packagerServerHostPort(), "127.0.0.1:9000");
  }
}

TEST(BundleURLProviderTest, GivesTheBundleURLOnlyWhenTheServerSaysItRuns) {
  struct Case {
    const char* name;
    int status;
    const char* body;
    bool expectURL;
    std::string problem;  // after "the server at http://HOST:PORT/status answered "
  };
  // The control-character case shows the rendering of an answer: the newline and the escape byte
  // in "a\nb\x1b" each appear as "?", giving "a?b?".
  const Case cases[] = {
      {"running", 200, "packager-status:running", true, ""},
      {"other text", 200, "ok", false, R"("ok", not "packager-status:running")"},
      {"control characters", 200, "a\nb\x1b", false, R"("a?b?", not "packager-status:running")"},
      {"running text with an error status", 500, "packager-status:running", false,
       R"(HTTP 500, not "packager-status:running")"},
  };
  for (const auto& c : cases) {
    testing::TestingHTTPServer server;
    server.answer("/status", c.status, c.body);
    server.start();
    DevServerVariable variable(server.hostPort());
    const auto url = BundleURLProvider::shared().jsBundleURLForBundleRoot("index");
    if (c.expectURL) {
      ASSERT_TRUE(url.has_value()) << c.name;
      EXPECT_EQ(url->absoluteString(),
                "http://" + server.hostPort() + "/index.bundle?platform=ios&dev=true&minify=false");
    } else {
      EXPECT_FALSE(url.has_value()) << c.name;
    }
    // Read after the URL request, since statusProblem reports only the last status request made to
    // that address.
    const std::string problem = BundleURLProvider::shared().statusProblem(server.hostPort());
    if (c.problem.empty()) {
      EXPECT_EQ(problem, "") << c.name;
    } else {
      EXPECT_EQ(problem,
                "the server at http://" + server.hostPort() + "/status answered " + c.problem)
          << c.name;
    }
  }
}

TEST(BundleURLProviderTest, GivesNoneWithoutAServerOrWithAnAddressThatIsNoHostAndPort) {
  // A port that was free a moment ago and that nothing listens on.
  int closedPort = 0;
  {
    // Binding with port zero lets the kernel choose a free loopback port; getsockname reads it
    // back, and closing without listen leaves nothing to answer there.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    closedPort = ntohs(address.sin_port);
    close(probe);
  }
  for (const std::string& hostPort :
       {"127.0.0.1:" + std::to_string(closedPort), std::string("127.0.0.1:1/evil?x=")}) {
    DevServerVariable variable(hostPort);
    EXPECT_FALSE(BundleURLProvider::shared().jsBundleURLForBundleRoot("index")) << hostPort;
  }
  // With the transport's reason in brackets.
  EXPECT_EQ(BundleURLProvider::shared()
                .statusProblem("127.0.0.1:" + std::to_string(closedPort))
                .rfind("no development server answers at http://127.0.0.1:" +
                           std::to_string(closedPort) + "/status (",
                       0),
            0u);
}

TEST(BundleURLProviderTest, AnEndlessStatusAnswerIsNoServerThatRuns) {
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                  [] {
                    ravo::testing::ScriptedHTTPServer server(
                        {ravo::testing::ScriptedHTTPServer::endlessBody(
                            200, ravo::testing::ScriptedHTTPServer::Framing::chunked)});
                    DevServerVariable variable(server.hostPort());
                    const bool found =
                        BundleURLProvider::shared().jsBundleURLForBundleRoot("index").has_value();
                    const std::string problem =
                        BundleURLProvider::shared().statusProblem(server.hostPort());
                    // Printed so that a failing child shows what it found; the empty matcher
                    // accepts any standard error.
                    std::fprintf(stderr, "%s\n", problem.c_str());
                    return !found && problem == "the server at " + server.baseURL() +
                                                    "/status answered with more than 4 KiB, not "
                                                    "\"packager-status:running\"";
                  },
                  std::size_t{512} << 20),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ravo::runtime
