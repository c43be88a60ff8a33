// The command-line conventions that the five programs share: --help writes the usage to
// standard output with status 0; a wrong usage names the argument that is wrong on standard
// error, followed by the usage, with status 2.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/testing/child_process.h"
#include "platform/foundation/testing/temporary_device.h"

// Passed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace ravo::tools {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What one run produced: its exit status and its standard output and standard error, read back as
// text.
struct Outcome {
  int status = -1;  // -1: did not end by itself within a minute
  std::string out;
  std::string err;
};

// Runs the built program `name` with `arguments`, its output kept apart from its errors.
Outcome run(const std::string& name, const std::vector<std::string>& arguments,
            const fs::path& scratch) {
  const std::string program = ravo::testing::builtProgram(name);
  const fs::path out = scratch / "out", err = scratch / "err";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Standard input is /dev/null, so a program that reads input meets end of file at once; output
  // and errors go to separate files, truncated for each run, so every case sees only its own text.
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value; on failure the outcome keeps status -1
  // and empty texts.
  const int failure = posix_spawn(&pid, program.c_str(), &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  Outcome result;
  if (failure != 0) return result;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // Polls every 10 ms rather than blocking, so a program that never ends is killed after a minute
  // and reaped, and its files are left unread.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program ended by a signal also keeps status -1, since only a normal exit sets the status.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  auto slurp = [](const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

TEST(CommandLine, EveryProgramAnswersHelpAndNamesAWrongArgument) {
  const ravo::testing::TemporaryDevice device{"command-line"};
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    std::string problem;  // empty: --help
  };
  // Each program gets --help, an unknown option, an option without its value and a malformed
  // value.
  const Case cases[] = {
      {"scanvex", {"--help"}, ""},
      {"scanvex", {"--bogus"}, "unknown option \"--bogus\""},
      {"scanvex", {"--rate"}, "--rate needs a value"},
      {"scanvex",
       {"--rate", "abc"},
       "--rate takes a positive number of frames a second, not \"abc\""},
      {"app", {"--help"}, ""},
      {"app", {"--bogus"}, "unknown option \"--bogus\""},
      {"app", {"--open"}, "--open needs a URL"},
      {"app", {"--open", "offer/1"}, "--open takes an absolute URL, not \"offer/1\""},
      {"defaults", {"--help"}, ""},
      {"defaults", {"--bogus", "read"}, "unknown option \"--bogus\""},
      {"defaults", {"--suite"}, "--suite needs a suite name"},
      {"defaults", {"write", "k", "-int", "1.5"}, "-int takes a 64-bit integer, not \"1.5\""},
      {"analysis-server", {"--help"}, ""},
      {"analysis-server", {"--bogus"}, "unknown option \"--bogus\""},
      {"analysis-server", {"--port"}, "--port needs a value"},
      {"analysis-server", {"--port", "abc"}, "--port takes a port from 0 to 65535, not \"abc\""},
      {"dev-server", {"--help"}, ""},
      {"dev-server", {"--bogus", "examples/app"}, "unknown option \"--bogus\""},
      {"dev-server", {"--port"}, "--port needs a value"},
      {"dev-server",
       {"--port", "70000", "examples/app"},
       "--port takes a port from 0 to 65535, not \"70000\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.arguments));
    const Outcome result = run(c.program, c.arguments, device.root());
    if (c.problem.empty()) {
      EXPECT_EQ(result.status, 0);
      // --help must answer on standard output only, starting with "usage: NAME ".
      EXPECT_THAT(result.out, StartsWith("usage: " + c.program + " "));
      EXPECT_EQ(result.err, "");
    } else {
      EXPECT_EQ(result.status, 2);
      EXPECT_EQ(result.out, "");
      // A wrong usage leaves standard output empty; standard error starts with "NAME: PROBLEM", a
      // line break, then the usage.
      EXPECT_THAT(result.err, StartsWith(c.program + ": " + c.problem + "\nusage: " + c.program));
    }
  }
  // Nothing was started: the device holds only this test's own files.
  EXPECT_FALSE(fs::exists(device.root() / "containers"));
  EXPECT_FALSE(fs::exists(device.root() / "run"));
}

}  // namespace
}  // namespace ravo::tools
