/*
 * Tests the defaults command in two ways. One calls runDefaultsCommand in this process with string
 * streams. The other spawns the built executable with posix_spawn, sending its standard output and
 * error to files under the temporary device root. Each test gets a fresh TemporaryDevice and seeds
 * or checks the store directly through UserDefaults::suite, so that what the command prints or
 * stores can be compared with the store itself. The process tests also show that a write by one
 * process is seen by another at once, and that concurrent writers creating the suite lose no key.
 */
#include "tools/defaults/defaults_command.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/foundation/testing/temporary_device.h"
#include "platform/foundation/user_defaults.h"

// Declared for posix_spawn, which takes the environment explicitly, so the child runs with this
// process's current environment, including any DEVICE_ROOT a test has set.
extern char** environ;

namespace ravo::tools {
namespace {

namespace fs = std::filesystem;
using foundation::DefaultsValue;
using foundation::UserDefaults;
using ::testing::HasSubstr;

// The exit status and all text written to standard output and standard error; a status of -1 marks
// a process that could not be started or did not exit normally.
struct Result {
  int status;
  std::string out;
  std::string err;
};

class DefaultsCommandTest : public ::testing::Test {
 protected:
  // Runs the command in this process with both streams captured, so tests see exactly the text and
  // status the command produces.
  static Result run(const std::vector<std::string>& arguments) {
    std::ostringstream out, err;
    int status = runDefaultsCommand(arguments, out, err);
    return {status, out.str(), err.str()};
  }

  // Starts the built `defaults` executable as a process of its own, its output going to files
  // named after `tag`.
  pid_t startProcess(const std::vector<std::string>& arguments, const std::string& tag = "run") {
    // RAVO_BIN_DIR, when set, overrides the build directory compiled in as RAVO_BINARY_DIR; either
    // way the program is that directory's defaults, e.g. BUILD/bin/defaults.
    const char* bin = std::getenv("RAVO_BIN_DIR");
    const std::string program = std::string(bin ? bin : RAVO_BINARY_DIR "/bin") + "/defaults";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const fs::path outFile = root_ / (tag + ".out"), errFile = root_ / (tag + ".err");
    // Descriptors 1 and 2 of the child open the tag's files with O_TRUNC, so a tag reused within a
    // test starts from empty output.
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv[0] is the program path, then the arguments, then the null terminator posix_spawn
    // requires; the const_cast only satisfies the C signature, and the strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // A failed spawn becomes pid -1, which finishProcess turns into status -1 with an explanatory
    // err.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // Must get the same tag as the matching startProcess, or it reads another run's files; it blocks
  // until that child has exited.
  Result finishProcess(pid_t pid, const std::string& tag = "run") {
    if (pid < 0) return {-1, "", "cannot start defaults"};
    int status = 0;
    waitpid(pid, &status, 0);
    auto slurp = [](const fs::path& file) {
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // A child ended by a signal has no exit status and is reported as -1, which no test expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(root_ / (tag + ".out")),
            slurp(root_ / (tag + ".err"))};
  }

  // Start and wait in one step; every such run shares the tag "run", so these runs must not
  // overlap.
  Result runProcess(const std::vector<std::string>& arguments) {
    return finishProcess(startProcess(arguments));
  }

  // Declared before root_, so it is built first and root_ can read its root; the fixture is
  // rebuilt for each test, giving each one an empty store.
  ravo::testing::TemporaryDevice device_{"ravo-defaults-tool"};
  const fs::path root_ = device_.root();
};

// A value read alone prints bare. Doubles come out as 1.0/3.0 giving 0.3333333333333333 and 1e21
// giving 1e+21, and a bool comes out as false rather than 0.
TEST_F(DefaultsCommandTest, ReadPrintsValuesPlainly) {
  auto defaults = UserDefaults::suite(kDefaultSuite);
  ASSERT_TRUE(defaults);
  defaults->setString("notify", "analysis.lastDecision");
  defaults->setBool(false, "analysis.enabled");
  defaults->setDouble(1.0 / 3.0, "analysis.lastOcrAt");
  defaults->setDouble(0.1, "b.tenth");
  defaults->setDouble(1e21, "b.large");
  defaults->setInteger(-7, "b.integer");

  EXPECT_EQ(run({"read", "analysis.lastDecision"}).out, "notify\n");
  EXPECT_EQ(run({"read", "analysis.enabled"}).out, "false\n");
  EXPECT_EQ(run({"read", "analysis.lastOcrAt"}).out, "0.3333333333333333\n");
  EXPECT_EQ(run({"read", "b.large"}).out, "1e+21\n");

  // Read with no key lists every key in key order as KEY = VALUE; none of these keys or values
  // needs quotes.
  Result all = run({"read"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out,
            "analysis.enabled = false\n"
            "analysis.lastDecision = notify\n"
            "analysis.lastOcrAt = 0.3333333333333333\n"
            "b.integer = -7\n"
            "b.large = 1e+21\n"
            "b.tenth = 0.1\n");
  EXPECT_EQ(all.err, "");
}

// Keys and strings outside the plain character set, and the empty string, are quoted in the
// listing; a URL made only of plain characters, and the string "1", are not, so "1" lists exactly
// like the integer 1.
TEST_F(DefaultsCommandTest, AListingQuotesKeysAndStringsThatAreNotPlain) {
  auto defaults = UserDefaults::suite(kDefaultSuite);
  ASSERT_TRUE(defaults);
  defaults->setString(
      "\xC2\xA5"
      "1,200\n\xE9\x85\x8D\xE9\x81\x94 3.2 km\nanalysis.status = stopped",
      "analysis.lastRecognizedText");
  defaults->setString("http://127.0.0.1:8080", "analysis.apiBaseUrl");
  defaults->setString("", "analysis.sessionId");
  defaults->setString("say \"hi\"\t\\ \x07", "a key");
  defaults->setString("1", "n");
  defaults->setInteger(1, "m");

  Result all = run({"read"});
  EXPECT_EQ(all.status, 0);
  // Besides the escapes the header names, a tab comes out as \t and the control byte 7 as \U0007;
  // the embedded "analysis.status = stopped" stays inside the quoted value, so it cannot pass for
  // a listing line of its own.
  EXPECT_EQ(all.out,
            "\"a key\" = \"say \\\"hi\\\"\\t\\\\ \\U0007\"\n"
            "analysis.apiBaseUrl = http://127.0.0.1:8080\n"
            "analysis.lastRecognizedText = \"\xC2\xA5"
            "1,200\\n\xE9\x85\x8D\xE9\x81\x94 3.2 "
            "km\\nanalysis.status = stopped\"\n"
            "analysis.sessionId = \"\"\n"
            "m = 1\n"
            "n = 1\n");
  // One key's value as it stands, line breaks and all.
  EXPECT_EQ(run({"read", "analysis.lastRecognizedText"}).out,
            "\xC2\xA5"
            "1,200\n\xE9\x85\x8D\xE9\x81\x94 3.2 km\nanalysis.status = stopped\n");
}

// Each write replaces k with a value of the type its flag names. It is checked against the stored
// DefaultsValue rather than printed text, so a string "true" would not pass for a bool. The last
// case, the smallest 64-bit integer, must parse without overflow.
TEST_F(DefaultsCommandTest, WriteStoresTypedValuesAndDeleteRemovesThem) {
  struct Case {
    std::vector<std::string> write;
    DefaultsValue stored;
  };
  const Case cases[] = {
      {{"write", "k", "-string", "http://127.0.0.1:8080"}, std::string("http://127.0.0.1:8080")},
      {{"write", "k", "-string", ""}, std::string()},
      {{"write", "k", "-bool", "true"}, true},
      {{"write", "k", "-bool", "false"}, false},
      {{"write", "k", "-float", "2.5"}, 2.5},
      {{"write", "k", "-float", "-1e-7"}, -1e-7},
      {{"write", "k", "-int", "-9223372036854775808"}, std::numeric_limits<std::int64_t>::min()},
  };
  for (const Case& c : cases) {
    // Labels a failure with the value text of the case.
    SCOPED_TRACE(c.write[3]);
    Result result = run(c.write);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(UserDefaults::suite(kDefaultSuite)->objectForKey("k"), c.stored);
  }

  // --suite selects a separate store: the write and read of k in group.other are checked there.
  EXPECT_EQ(run({"--suite", "group.other", "write", "k", "-int", "3"}).status, 0);
  EXPECT_EQ(UserDefaults::suite("group.other")->objectForKey("k"), DefaultsValue(std::int64_t{3}));
  EXPECT_EQ(run({"--suite", "group.other", "read", "k"}).out, "3\n");

  // Deleting the default suite's k leaves group.other's k, with its value 3, in place.
  EXPECT_EQ(run({"delete", "k"}).status, 0);
  EXPECT_EQ(UserDefaults::suite(kDefaultSuite)->objectForKey("k"), std::nullopt);
  EXPECT_EQ(UserDefaults::suite("group.other")->objectForKey("k"), DefaultsValue(std::int64_t{3}));
}

// Every wrong usage exits 2 with nothing on out, and err starts with "defaults: PROBLEM" followed
// by the usage.
TEST_F(DefaultsCommandTest, AWrongUsageIsNamedAndChangesNothing) {
  struct Case {
    std::vector<std::string> arguments;
    std::string problem;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"--suite"}, "--suite needs a suite name"},
      {{"--suite", "group.x"}, "no command given"},
      {{"--bogus", "read"}, "unknown option \"--bogus\""},
      {{"--suite", "group.x", "-x", "read"}, "unknown option \"-x\""},
      {{"list"}, "unknown command \"list\""},
      {{"read", "a", "b"}, "read takes at most one key"},
      {{"write", "k"}, "write takes a key, a type and a value"},
      {{"write", "k", "-string"}, "write takes a key, a type and a value"},
      {{"write", "k", "-string", "v", "extra"}, "write takes a key, a type and a value"},
      {{"write", "k", "-bool", "yes"}, "-bool takes true or false, not \"yes\""},
      {{"write", "k", "-float", "1.5x"}, "-float takes a finite decimal number, not \"1.5x\""},
      {{"write", "k", "-float", "nan"}, "-float takes a finite decimal number, not \"nan\""},
      {{"write", "k", "-float", ""}, "-float takes a finite decimal number, not \"\""},
      {{"write", "k", "-int", "1.5"}, "-int takes a 64-bit integer, not \"1.5\""},
      {{"write", "k", "-int", "99999999999999999999"},
       "-int takes a 64-bit integer, not \"99999999999999999999\""},
      {{"write", "k", "-data", "00"}, "unknown value type \"-data\""},
      {{"delete"}, "delete takes one key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    Result result = run(c.arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_THAT(result.err, ::testing::StartsWith("defaults: " + c.problem + "\nusage: defaults"));
  }
  // None of the wrong usages reached the store, so the default suite is still empty.
  EXPECT_TRUE(UserDefaults::suite(kDefaultSuite)->dictionaryRepresentation().empty());

  // --help and -h win over whatever surrounds them: status 0 and the usage on out even with a
  // suite before and a command after.
  for (const char* help : {"--help", "-h"}) {
    Result result = run({"--suite", "group.x", help, "read"});
    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.out, ::testing::StartsWith("usage: defaults"));
    EXPECT_EQ(result.err, "");
  }
}

// An absent key is a failure, not a usage error: read and delete both give status 1.
TEST_F(DefaultsCommandTest, AbsentKeysAndUnusableSuitesFail) {
  Result read = run({"read", "analysis.status"});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.out, "");
  EXPECT_THAT(read.err, HasSubstr("\"analysis.status\" does not exist"));
  EXPECT_EQ(run({"delete", "analysis.status"}).status, 1);

  // A suite name containing .. is refused with status 1, and the message names the containers
  // folder under the device root.
  Result badSuite = run({"--suite", "../outside", "read"});
  EXPECT_EQ(badSuite.status, 1);
  EXPECT_EQ(badSuite.err, "defaults: cannot open the suite \"../outside\": it names no folder in " +
                              (root_ / "containers").string() + "\n");

  // DEVICE_ROOT pointed at a plain file makes the suite unopenable; the write fails with status 1
  // and the message names that file.
  std::ofstream(root_ / "file") << "x";
  setenv("DEVICE_ROOT", (root_ / "file").c_str(), 1);
  Result noFolder = run({"write", "k", "-bool", "true"});
  EXPECT_EQ(noFolder.status, 1);
  EXPECT_EQ(noFolder.err, "defaults: cannot open the suite \"" + std::string(kDefaultSuite) +
                              "\": " + (root_ / "file").string() + " is not a folder\n");
}

// Each write by a separate process, flipping the flag true, false, true, is seen by a handle this
// process opened before the first write, without reopening it. A value set here is likewise read
// by the child.
TEST_F(DefaultsCommandTest, AnotherProcessSeesWritesAtOnce) {
  auto defaults = UserDefaults::suite(kDefaultSuite);
  ASSERT_TRUE(defaults);
  for (const char* flag : {"true", "false", "true"}) {
    Result write = runProcess({"write", "analysis.enabled", "-bool", flag});
    ASSERT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(defaults->boolForKey("analysis.enabled"), std::string_view(flag) == "true");
  }
  defaults->setString("running", "analysis.status");
  Result read = runProcess({"read", "analysis.status"});
  EXPECT_EQ(read.status, 0);
  EXPECT_EQ(read.out, "running\n");

  // An absent key in a child process gives status 1 as well.
  Result absent = runProcess({"read", "analysis.lastDecision"});
  EXPECT_EQ(absent.status, 1);
  EXPECT_THAT(absent.err, HasSubstr("does not exist"));
}

// All ten children start before any is waited for, so they race to create the suite and add their
// keys; each writes to files under its own tag so their outputs do not mix.
TEST_F(DefaultsCommandTest, ProcessesCreatingAndWritingTheSuiteAtOnceLoseNothing) {
  constexpr int kProcesses = 10;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pids.push_back(startProcess({"write", "key." + std::to_string(i), "-int", std::to_string(i)},
                                "writer" + std::to_string(i)));
  }
  for (int i = 0; i < kProcesses; ++i) {
    Result result = finishProcess(pids[i], "writer" + std::to_string(i));
    EXPECT_EQ(result.status, 0) << result.err;
  }
  auto stored = UserDefaults::suite(kDefaultSuite)->dictionaryRepresentation();
  // Exactly ten keys, each with its own value: the store began empty, and no writer's key may be
  // lost.
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kProcesses));
  for (int i = 0; i < kProcesses; ++i) {
    EXPECT_EQ(stored["key." + std::to_string(i)], DefaultsValue(std::int64_t{i}));
  }
}

}  // namespace
}  // namespace ravo::tools
