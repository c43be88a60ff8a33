/*
 * Tests InstanceChannel end to end under a temporary device root. The first claim of a run
 * directory serves, and later claims and sends hand their requests to it. Malformed lines, unsafe
 * run directories and other users are refused. Received collects what a claim's handler is given
 * and lets the test wait for it. The raw-socket tests talk to run/app.sock directly so they can
 * see the server's replies, and two cases act as another user and so need root.
 */
#include "platform/uikit/instance_channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "platform/foundation/testing/temporary_device.h"

namespace ravo::uikit {
namespace {

// Collects delivered requests under a mutex, so the test thread can wait for requests that the
// claim's handler adds.
class Received {
 public:
  void add(LaunchRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
    changed_.notify_all();
  }
  std::vector<LaunchRequest> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    // Waits at most 30 seconds, then returns whatever arrived, so a lost delivery fails the size
    // check instead of hanging; waitFor(0) returns at once with the current list.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<LaunchRequest> requests_;
};

TEST(InstanceChannelTest, TheFirstClaimServesAndLaterOnesHandTheirRequestsOver) {
  testing::TemporaryDevice device;
  auto run = device.root() / "run";
  Received received;
  auto first = InstanceChannel::claim(run, [&](LaunchRequest r) { received.add(std::move(r)); });
  ASSERT_TRUE(first.channel) << first.error;

  // The run directory is already served, so this claim gets no channel and reports that another
  // instance runs.
  auto second = InstanceChannel::claim(run, [](LaunchRequest) {});
  EXPECT_FALSE(second.channel);
  EXPECT_TRUE(second.anotherInstanceRuns);

  auto url = *foundation::URL::parse("ravo://offers/7");
  ASSERT_TRUE(InstanceChannel::send(run, OpenURLRequest{url}));
  ASSERT_TRUE(InstanceChannel::send(run, ContinueActivityRequest{"kind", url}));
  // The assertions below expect the two requests in the order they were sent.
  auto requests = received.waitFor(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(std::get<OpenURLRequest>(requests[0]).url, url);
  EXPECT_EQ(std::get<ContinueActivityRequest>(requests[1]).activityType, "kind");
  EXPECT_EQ(std::get<ContinueActivityRequest>(requests[1]).webpageURL, url);

  first.channel.reset();  // ends serving and frees the device for the next instance
  // Nothing serves any more, so this send fails within its 200 ms limit; the claim after it
  // succeeds because the reset channel gave the directory up.
  EXPECT_FALSE(InstanceChannel::send(run, LaunchRequest{}, std::chrono::milliseconds(200)));
  EXPECT_TRUE(InstanceChannel::claim(run, [](LaunchRequest) {}).channel);
}

// The channel lives only in a directory of this user's own that nobody else can write to.
TEST(InstanceChannelTest, TheRunDirectoryIsThisUsersAlone) {
  namespace fs = std::filesystem;
  {
    testing::TemporaryDevice device;
    auto run = device.root() / "run";
    fs::create_directory(run);
    // The directory starts with all permission bits set; the check below expects the claim to
    // narrow them to the owner's bits alone.
    fs::permissions(run, fs::perms::all);
    auto claim = InstanceChannel::claim(run, [](LaunchRequest) {});
    ASSERT_TRUE(claim.channel) << claim.error;
    EXPECT_TRUE(claim.channel->serving()) << claim.error;
    EXPECT_EQ(fs::status(run).permissions(), fs::perms::owner_all) << "others' access taken away";
  }
  {
    testing::TemporaryDevice device;
    fs::create_directory(device.root() / "elsewhere");
    // Here run is a symbolic link to another directory: the claim is refused with an error, and
    // anotherInstanceRuns stays false because nothing serves.
    fs::create_directory_symlink(device.root() / "elsewhere", device.root() / "run");
    auto claim = InstanceChannel::claim(device.root() / "run", [](LaunchRequest) {});
    EXPECT_FALSE(claim.channel);
    EXPECT_FALSE(claim.anotherInstanceRuns);
    EXPECT_NE(claim.error.find("is a symbolic link"), std::string::npos) << claim.error;
  }
  if (geteuid() == 0) {
    // A run directory that another user made: neither served nor trusted by a later start.
    testing::TemporaryDevice device;
    auto run = device.root() / "run";
    fs::create_directory(run);
    // Gives the directory to a different user and group id; both claiming and sending must then
    // refuse it with the same reason.
    ASSERT_EQ(chown(run.c_str(), 65534, 65534), 0);
    auto claim = InstanceChannel::claim(run, [](LaunchRequest) {});
    EXPECT_FALSE(claim.channel);
    EXPECT_NE(claim.error.find("belongs to another user"), std::string::npos) << claim.error;
    auto delivery = InstanceChannel::send(run, LaunchRequest{}, std::chrono::milliseconds(200));
    EXPECT_FALSE(delivery);
    EXPECT_NE(delivery.error.find("belongs to another user"), std::string::npos) << delivery.error;
  }
}

TEST(InstanceChannelTest, MalformedRequestsAreRefused) {
  testing::TemporaryDevice device;
  auto run = device.root() / "run";
  Received received;
  auto claim = InstanceChannel::claim(run, [&](LaunchRequest r) { received.add(std::move(r)); });
  ASSERT_TRUE(claim.channel);

  // Four lines that decodeLaunchRequest refuses: not JSON, an open request whose URL is not
  // absolute, a continueActivity with an empty type, and an unknown request kind.
  for (const char* line : {"not json\n",
                           R"({"request": "open", "url": "no url"})"
                           "\n",
                           R"({"request": "continueActivity", "activityType": ""})"
                           "\n",
                           R"({"request": "format-disk"})"
                           "\n"}) {
    SCOPED_TRACE(line);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (run / "app.sock").c_str());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(write(fd, line, std::strlen(line)), static_cast<ssize_t>(std::strlen(line)));
    // Zeroed, with at most 15 bytes read, so the reply stays a terminated string for the
    // comparison.
    char reply[16] = {};
    EXPECT_GT(read(fd, reply, sizeof(reply) - 1), 0);
    EXPECT_STREQ(reply, "error\n");
    close(fd);
  }
  // A well-formed empty request after the refused ones; exactly one delivery shows that none of
  // the malformed lines reached the handler.
  ASSERT_TRUE(InstanceChannel::send(run, LaunchRequest{}));
  auto requests = received.waitFor(1);
  ASSERT_EQ(requests.size(), 1u);  // only the well-formed one
  EXPECT_TRUE(std::holds_alternative<std::monostate>(requests[0]));
}

// Needs root, to connect as another user; the socket's folder is opened up so that only the
// peer check stands in the way.
TEST(InstanceChannelTest, OtherUsersAreNotServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testing::TemporaryDevice device;
  auto run = device.root() / "run";
  Received received;
  auto claim = InstanceChannel::claim(run, [&](LaunchRequest r) { received.add(std::move(r)); });
  ASSERT_TRUE(claim.channel);
  // Opens the root, the run directory and the socket to all users, so the file permissions alone
  // would let the child connect.
  std::filesystem::permissions(device.root(), std::filesystem::perms::all);
  std::filesystem::permissions(run, std::filesystem::perms::all);
  std::filesystem::permissions(run / "app.sock", std::filesystem::perms::all);

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, (run / "app.sock").c_str());
  pid_t child = fork();
  if (child == 0) {
    // 2: could not connect at all; 0: connected and was answered; 1: connected, no answer.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) _exit(2);
    const char line[] = "{\"request\": \"none\"}\n";
    // The server may already have hung up: that must not raise SIGPIPE in the child.
    if (send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL) < 0) _exit(1);
    char reply[8];
    _exit(read(fd, reply, sizeof(reply)) > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Status 1 means the child connected but its send failed or no reply came; the handler must also
  // have received nothing.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(received.waitFor(0).empty());
}

}  // namespace
}  // namespace ravo::uikit
