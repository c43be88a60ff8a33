// The analysis-server command as a process of its own on 127.0.0.1, fed by a real HTTP client.
#include "tools/analysis-server/analysis_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/temporary_device.h"
#include "tools/server/testing/slow_peer.h"

namespace analysis_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravo::testing::ChildProcess;
using ::testing::HasSubstr;

// getline also returns a last line that has no newline, and a missing file gives an empty vector;
// the tests compare this with the lines they expect kept, in order.
std::vector<std::string> linesOf(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The command with `arguments`, and the port its first line ends with (0 when none came).
struct Command {
  // Runs the built program as a child process and takes the digits after the last colon of its
  // listening line; when no such line comes, port stays 0, which each test asserts against before
  // sending anything.
  explicit Command(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ravo::testing::builtProgram("analysis-server"));
    process = std::make_unique<ChildProcess>(arguments);
    if (auto line = process->waitForLine("listening at http://127.0.0.1:")) {
      port = std::stoi(line->substr(line->rfind(':') + 1));
    }
  }
  std::unique_ptr<ChildProcess> process;
  int port = 0;
};

// A JSON text of `depth` nested empty arrays, e.g. nested(2) is "[[]]"; the cases use it on both
// sides of the depth that the 400 answer names.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(AnalysisServerCommand, KeepsEachJSONUploadAsOneLineAndRefusesWhatItCannotRead) {
  ravo::testing::TemporaryDirectory dir{"analysis-server"};
  const fs::path out = dir.path() / "received.jsonl";
  Command server({"--port", "0", "--out", out.string()});
  ASSERT_NE(server.port, 0) << server.process->output();

  struct Case {
    std::string name;
    std::string body;
    int status;
    std::optional<std::string> line;  // as kept; none: refused
  };
  // The body has a line break between members and spaces after colons and commas, and it carries
  // bytes outside ASCII and an escaped \n inside a string; the expected line drops the whitespace
  // outside strings and keeps the string contents, escape included, byte for byte.
  const std::string offer =
      "{\"session_id\": \"s\",\n \"ocr_text\": \"\xC2\xA5"
      "1,200\\n\xE9\x85\x8D\xE9\x81\x94\", "
      "\"lat\": null, \"lon\": 139.76}";
  // Only cases with a line are expected in the file, in case order. The 413 body is
  // kMaxUploadLength bytes plus two quotes, just over the limit.
  const Case cases[] = {
      {"an offer", offer, 200,
       "{\"session_id\":\"s\",\"ocr_text\":\"\xC2\xA5"
       "1,200\\n\xE9\x85\x8D\xE9\x81\x94\","
       "\"lat\":null,\"lon\":139.76}"},
      {"nested 512 deep", nested(512), 200, nested(512)},
      {"nested 513 deep", nested(513), 400, std::nullopt},
      {"nested 100,000 deep", nested(100'000), 400, std::nullopt},
      {"no JSON", "session=s", 400, std::nullopt},
      {"larger than the limit", "\"" + std::string(kMaxUploadLength, 'x') + "\"", 413,
       std::nullopt},
  };
  httplib::Client client("127.0.0.1", server.port);
  // The deep bodies and the 1 MiB one may take a while to be read and refused, so the client waits
  // up to 30 seconds for each answer.
  client.set_read_timeout(30s);
  std::vector<std::string> kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = client.Post("/api/v1/scan-price", c.body, "application/json");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error()) << "\n" << server.process->output();
    EXPECT_EQ(answer->status, c.status);
    // Only the 400 answers have their body checked; it must name the limit of 512 that the
    // 512-deep and 513-deep cases bracket.
    if (c.status == 400) {
      EXPECT_THAT(answer->body, HasSubstr("no JSON text nested at most 512"));
    }
    if (c.line) kept.push_back(*c.line);
  }
  EXPECT_EQ(linesOf(out), kept);
  // Two cases are kept, so standard error must report upload 2 with the status the command was
  // started with; the count starts at 1 and refused uploads do not advance it.
  EXPECT_TRUE(server.process->waitForLine("analysis-server: upload 2 received, answered 200"));

  // SIGTERM must end the command with status 0, and the output file it created must then be
  // readable and writable by its owner only.
  server.process->signal(SIGTERM);
  EXPECT_EQ(server.process->waitForExit(30s), 0) << server.process->output();
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AnalysisServerCommand, AnUploadThatCannotBeWrittenIsAnswered500) {
  // /dev/full opens for writing but fails every write with ENOSPC, so the upload passes parsing
  // and is refused only at the write.
  Command server({"--out", "/dev/full"});
  ASSERT_NE(server.port, 0) << server.process->output();
  httplib::Client client("127.0.0.1", server.port);
  auto answer = client.Post("/api/v1/scan-price", "{\"n\":1}", "application/json");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "the upload cannot be written: No space left on device\n");
  server.process->signal(SIGTERM);
  EXPECT_EQ(server.process->waitForExit(30s), 0);
  // A refused upload is never reported, so no "received" line appears anywhere in the child's
  // output.
  EXPECT_EQ(server.process->output().find("received"), std::string::npos);
}

TEST(AnalysisServerCommand, APeerThatSendsItsUploadSlowlyDoesNotHoldTheEndUp) {
  ravo::testing::TemporaryDirectory dir{"analysis-server"};
  Command server({"--out", (dir.path() / "received.jsonl").string()});
  ASSERT_NE(server.port, 0) << server.process->output();
  // A body of about 2 KB, so the peer can stop well short of its end.
  const std::string body = "{\"session_id\":\"s\",\"ocr_text\":\"" + std::string(2000, 'x') + "\"}";
  const std::string request =
      "POST /api/v1/scan-price HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // The third argument counts the headers plus 10 bytes of the body, so the server has begun
  // reading the body but cannot have all of it.
  ravo::testing::SlowPeer peer(server.port, request, request.size() - body.size() + 10);
  ASSERT_TRUE(peer.connected());
  std::this_thread::sleep_for(500ms);  // the server is reading the body by now

  // With that read still open, SIGTERM must still end the process with status 0 within 30 seconds.
  server.process->signal(SIGTERM);
  EXPECT_EQ(server.process->waitForExit(30s), 0) << server.process->output();
}

TEST(AnalysisServerCommand, RefusesAPortInUseAndAFileItCannotOpen) {
  ravo::testing::TemporaryDirectory dir{"analysis-server"};
  const fs::path out = dir.path() / "received.jsonl";
  // The first instance holds a system-picked port and the same output file that a later case would
  // otherwise reuse.
  Command first({"--out", out.string()});
  ASSERT_NE(first.port, 0) << first.process->output();
  const std::string port = std::to_string(first.port);

  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case must make a second instance exit 1 with exactly this first line: a port the first
  // instance holds, a path under a missing folder, and a directory given as the file.
  const Case cases[] = {
      {{"--port", port},
       "analysis-server: cannot listen on 127.0.0.1:" + port + ": Address already in use"},
      {{"--out", "/nonexistent/received.jsonl"},
       "analysis-server: cannot open /nonexistent/received.jsonl: No such file or directory"},
      {{"--out", dir.path().string()},
       "analysis-server: cannot open " + dir.path().string() + ": Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), ravo::testing::builtProgram("analysis-server"));
    ChildProcess second(arguments);
    EXPECT_EQ(second.waitForExit(30s), 1);
    EXPECT_EQ(second.waitForLine(""), c.message);
  }

  // Every upload reaches the server that holds the port.
  httplib::Client client("127.0.0.1", first.port);
  // Ten answers of 200 and ten lines in the file show that the refused instances neither took the
  // port nor emptied the shared file.
  for (int i = 0; i < 10; ++i) {
    auto answer =
        client.Post("/api/v1/scan-price", "{\"n\":" + std::to_string(i) + "}", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  EXPECT_EQ(linesOf(out).size(), 10u);
  first.process->signal(SIGTERM);
  EXPECT_EQ(first.process->waitForExit(30s), 0);
}

// However many uploads arrive, the server keeps only the newest that fit its bound, and still
// counts every one.
TEST(AnalysisServerTest, KeepsTheNewestUploadsWithinItsBound) {
  Options options;
  // Uploads are only kept in memory, so this in-process server touches no file and no standard
  // output.
  options.writeLines = false;
  options.maxKeptBytes = 16 * 1024;
  AnalysisServer server(options);
  ASSERT_TRUE(server.start()) << server.error();
  httplib::Client client("127.0.0.1", server.port());
  const std::string filler(1000, 'x');
  // Each body is a little over 1,000 bytes plus its content type, so 40 of them overflow the 16
  // KiB bound more than twice and force the oldest out.
  const int sent = 40;  // about 40 KiB in all
  for (int i = 0; i < sent; ++i) {
    const std::string body = "{\"n\":" + std::to_string(i) + ",\"text\":\"" + filler + "\"}";
    auto answer = client.Post("/api/v1/scan-price", body, "application/json");
    ASSERT_TRUE(answer) << i;
    ASSERT_EQ(answer->status, 200) << i;
  }
  // A zero limit still succeeds because the arrival count includes evicted uploads, and all 40
  // were answered before this call.
  EXPECT_TRUE(server.waitForUploads(sent, 0ms));
  const std::vector<Upload> kept = server.uploads();
  std::size_t keptBytes = 0;
  // Kept bytes are measured as line plus content type, the same sum that must stay within
  // maxKeptBytes.
  for (const Upload& upload : kept) keptBytes += upload.line.size() + upload.contentType.size();
  EXPECT_LE(keptBytes, options.maxKeptBytes);
  // At most two uploads' worth of room (each with 64 bytes of slack) may go unused, e.g. 16384 - 2
  // * 1064 = 14256, so eviction drops no more old uploads than it needs.
  EXPECT_GE(keptBytes, options.maxKeptBytes - 2 * (filler.size() + 64));
  ASSERT_FALSE(kept.empty());
  // Uploads are kept oldest first, so the last one kept must be the newest, n = 39.
  EXPECT_THAT(kept.back().line, ::testing::StartsWith("{\"n\":" + std::to_string(sent - 1) + ","));
}

}  // namespace
}  // namespace analysis_server
