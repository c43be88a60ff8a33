// The dev-server command as a process of its own on 127.0.0.1, asked by a real HTTP client.
#include "tools/dev-server/dev_server.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/file_descriptor.h"
#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/temporary_device.h"
#include "tools/server/testing/slow_peer.h"

namespace ravo::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravo::testing::ChildProcess;
using ::testing::HasSubstr;

// 256 MiB of resident memory; sixteen concurrent whole reads of a file one byte over the
// 16777216-byte limit would by themselves come to just over it.
constexpr std::size_t kMemoryBound = std::size_t{256} << 20;

// The command serving `folder`, and the port its first line ends with (0 when none came).
struct Command {
  explicit Command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ravo::testing::builtProgram("dev-server"));
    process = std::make_unique<ChildProcess>(arguments);
    if (auto line = process->waitForLine("dev-server: serving")) {
      port = std::stoi(line->substr(line->rfind(':') + 1));
    }
  }
  // The process's resident memory now.
  std::size_t resident() const {
    std::size_t size = 0, pages = 0;
    const std::string statm = "/proc/" + std::to_string(process->pid()) + "/statm";
    if (std::FILE* file = std::fopen(statm.c_str(), "r")) {
      if (std::fscanf(file, "%zu %zu", &size, &pages) != 2) pages = 0;
      std::fclose(file);
    }
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  }
  std::unique_ptr<ChildProcess> process;
  int port = 0;
};

struct Answer {
  int status = -1;  // -1: no answer
  std::string body;
};

// The 20 s read timeout keeps a request that the server holds from stalling the test indefinitely;
// a failed request leaves status at -1.
Answer get(int port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(20s);
  auto result = client.Get(path.c_str());
  if (!result) return {};
  return {result->status, result->body};
}

TEST(DevServerCommand, AnIndexJsThatIsNoRegularFileIsRefusedAtOnceAndNothingWaitsOnIt) {
  ravo::testing::TemporaryDirectory folder{"dev-server"};
  const fs::path entry = folder.path() / "index.js";
  std::ofstream(entry) << "AppRegistry.registerComponent(\"main\", () => () => {});\n";
  Command server({"--port", "0", folder.path().string()});
  ASSERT_NE(server.port, 0) << server.process->output();
  EXPECT_EQ(get(server.port, "/index.bundle").body,
            "AppRegistry.registerComponent(\"main\", () => () => {});\n");

  std::unique_ptr<foundation::FileDescriptor> writer;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string reason;
  };
  // Each case replaces index.js with something that is not a regular file within the limit. A
  // blocking read of a pipe whose writer stays silent would wait indefinitely, and /dev/zero never
  // ends.
  const Case cases[] = {
      {"a named pipe without a writer", [&] { ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0); },
       "not a regular file"},
      {"a named pipe whose writer never writes",
       [&] {
         ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
         // Opening the pipe read-write gives it a writer without blocking on Linux, whereas
         // opening it for writing only would wait for a reader.
         writer = std::make_unique<foundation::FileDescriptor>(
             ::open(entry.c_str(), O_RDWR | O_CLOEXEC));
       },
       "not a regular file"},
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", entry); },
       "not a regular file"},
      {"a directory", [&] { fs::create_directory(entry); }, "Is a directory"},
      {"larger than the limit",
       [&] {
         std::ofstream(entry) << "x";
         fs::resize_file(entry, kMaxBundleLength + 1);
       },
       "larger than 16777216 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case put in place of index.js, whether a file, pipe, link or
    // folder.
    fs::remove_all(entry);
    c.make();
    // More requests than the server has threads, while its memory is watched.
    std::vector<Answer> answers(16);
    std::atomic<int> pending{static_cast<int>(answers.size())};
    std::vector<std::thread> requests;
    for (Answer& answer : answers) {
      requests.emplace_back([&] {
        answer = get(server.port, "/index.bundle");
        --pending;
      });
    }
    std::size_t peak = 0;
    // Samples the server's memory until every request has an answer or the bound is passed; past
    // the bound the server is killed so that the requests end and the test fails rather than
    // exhausting memory.
    while (pending > 0 && peak <= kMemoryBound) {
      peak = std::max(peak, server.resident());
      std::this_thread::sleep_for(5ms);
    }
    if (peak > kMemoryBound) server.process->signal(SIGKILL);
    for (std::thread& request : requests) request.join();
    EXPECT_LE(peak, kMemoryBound);
    for (const Answer& answer : answers) {
      EXPECT_EQ(answer.status, 500);
      // Every request gets the same 500 answer, "cannot read PATH: REASON", with the reason from
      // the case.
      EXPECT_EQ(answer.body, "dev-server: cannot read " + entry.string() + ": " + c.reason + "\n");
    }
    // After refusing the bundle the server still answers its other route.
    EXPECT_EQ(get(server.port, "/status").body, "packager-status:running");
    // Closes the pipe's writer, if any, before the next case removes the entry.
    writer.reset();
  }

  server.process->signal(SIGTERM);
  EXPECT_EQ(server.process->waitForExit(30s), 0) << server.process->output();
}

// A signal sent just after the ready line must still end the server with status 0, because the
// main program waits until the server runs before it waits for a signal; alternating SIGTERM and
// SIGINT, each on a fresh server.
TEST(DevServerCommand, EndsWithStatusZeroOnASignalThatComesAsSoonAsItServes) {
  ravo::testing::TemporaryDirectory folder{"dev-server"};
  std::ofstream(folder.path() / "index.js") << "\n";
  for (int signal : {SIGTERM, SIGINT, SIGTERM, SIGINT}) {
    Command server({"--port", "0", folder.path().string()});
    ASSERT_NE(server.port, 0) << server.process->output();
    server.process->signal(signal);
    EXPECT_EQ(server.process->waitForExit(30s), 0) << server.process->output();
  }
}

// An 8 MiB bundle cannot fit in the reader's 4096-byte receive buffer, so its answer stays in
// progress. The 400-byte padding makes the writer, which sends 10 bytes at once, drip the
// remaining 440 or so at 0.2 s each, about 88 s.
TEST(DevServerCommand, APeerThatReadsItsAnswerSlowlyDoesNotHoldTheEndUp) {
  ravo::testing::TemporaryDirectory folder{"dev-server"};
  std::ofstream(folder.path() / "index.js") << std::string(8 << 20, ' ');
  Command server({"--port", "0", folder.path().string()});
  ASSERT_NE(server.port, 0) << server.process->output();
  const std::string request =
      "GET /index.bundle HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: " + std::string(400, 'x') +
      "\r\n\r\n";
  // One peer takes its answer at 40 KiB a second (for minutes), one sends its request a byte
  // every 0.2 s (for over a minute): neither ever waits long enough to time out.
  ravo::testing::SlowPeer reader(server.port, request, request.size(), 4096, 100ms);
  ravo::testing::SlowPeer writer(server.port, request, 10);
  ASSERT_TRUE(reader.connected() && writer.connected());
  while (reader.received() == 0) std::this_thread::sleep_for(10ms);

  server.process->signal(SIGTERM);
  // Neither peer lets its connection finish in time, so an exit 0 within 30 s shows that the
  // shutdown bound after the signal ended the process.
  EXPECT_EQ(server.process->waitForExit(30s), 0) << server.process->output();
}

// A second instance on the first instance's port, a missing path, a plain file and a folder
// without index.js each exit 1 with a single message; the first instance keeps answering
// throughout.
TEST(DevServerCommand, RefusesAPortInUseAndAFolderItCannotServe) {
  ravo::testing::TemporaryDirectory folder{"dev-server"};
  std::ofstream(folder.path() / "index.js") << "\n";
  const fs::path empty = folder.path() / "empty";
  fs::create_directory(empty);
  const fs::path file = folder.path() / "index.js";
  Command first({"--port", "0", folder.path().string()});
  ASSERT_NE(first.port, 0) << first.process->output();
  const std::string port = std::to_string(first.port);

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--port", port, folder.path().string()},
       "dev-server: cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"/nonexistent/app"},
       "dev-server: cannot serve /nonexistent/app: No such file or directory"},
      {{file.string()}, "dev-server: cannot serve " + file.string() + ": not a folder"},
      {{empty.string()},
       "dev-server: cannot serve " + empty.string() + ": cannot read " +
           (empty / "index.js").string() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), ravo::testing::builtProgram("dev-server"));
    ChildProcess second(arguments);
    EXPECT_EQ(second.waitForExit(30s), 1);
    EXPECT_EQ(second.waitForLine(""), c.message);
  }
  EXPECT_EQ(get(first.port, "/status").body, "packager-status:running");
  first.process->signal(SIGTERM);
  EXPECT_EQ(first.process->waitForExit(30s), 0);
}

}  // namespace
}  // namespace ravo::tools
