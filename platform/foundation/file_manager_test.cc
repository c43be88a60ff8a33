/*
 * Tests FileManager through the process's shared defaultManager, on a fresh temporary directory
 * for each test. The tests cover container lookup through DEVICE_ROOT, directory creation,
 * listings with dates, removal, and whole-file reads and writes in both modes. They also cover
 * URLs whose path holds a NUL, and how atomic writes sweep temporary files and behave under
 * concurrency. Reads that could block or never end, and writers that must die or stop in the
 * middle of a write, run in forked children. forkWriter can make its child refuse unnamed files so
 * that the named temporary-file path runs. The helpers touch, read and entries act on the file
 * system directly, apart from FileManager.
 */
#include "platform/foundation/file_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/foundation/file_descriptor.h"
#include "platform/foundation/testing/bounded_child.h"
#include "platform/foundation/testing/system_call_filter.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FileManagerTest : public ::testing::Test {
 protected:
  void touch(const fs::path& path, const std::string& content = "x") {
    // The unnamed stream creates or truncates the file and closes it at the end of the statement.
    std::ofstream(path, std::ios::binary) << content;
  }
  URL url(const fs::path& path, bool isDirectory = false) {
    return URL::fileURL(path, isDirectory);
  }
  std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Names only, in a set, so the order a directory lists in never matters.
  std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  FileManager& files_ = FileManager::defaultManager();
  ravo::testing::TemporaryDirectory directory_{"ravo-files"};
  // Initialized after directory_ because it is declared after it; reordering the members would
  // read an unmade directory.
  const fs::path root_ = directory_.path();
};

TEST_F(FileManagerTest, ContainerURLIsTheGroupsDirectoryOrNone) {
  // With a directory as the root, the group's container is made under containers/, as the checks
  // below show.
  setenv("DEVICE_ROOT", root_.c_str(), 1);
  auto container = files_.containerURLForSecurityApplicationGroupIdentifier("group.test.files");
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->absoluteString().ends_with("/containers/group.test.files/"));
  EXPECT_EQ(container->filePath(), root_ / "containers" / "group.test.files");
  EXPECT_TRUE(fs::is_directory(container->filePath()));

  touch(root_ / "device-file");
  // A regular file as the root yields no container.
  setenv("DEVICE_ROOT", (root_ / "device-file").c_str(), 1);
  EXPECT_FALSE(files_.containerURLForSecurityApplicationGroupIdentifier("group.test.files"));
  // Unset so that later tests do not see this root.
  unsetenv("DEVICE_ROOT");
}

TEST_F(FileManagerTest, CreatesDirectoriesWithOrWithoutIntermediates) {
  // A space and a percent sign check that the path survives the URL's encoding.
  URL nested = url(root_ / "a b" / "c%d", true);
  std::string error;
  // Without intermediates the single mkdir fails because "a b" does not exist yet.
  EXPECT_FALSE(files_.createDirectoryAtURL(nested, false, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  EXPECT_TRUE(files_.createDirectoryAtURL(nested, true));
  EXPECT_TRUE(fs::is_directory(root_ / "a b" / "c%d"));
  EXPECT_TRUE(files_.fileExistsAtPath(root_ / "a b" / "c%d"));
  EXPECT_TRUE(files_.createDirectoryAtURL(nested, true)) << "an existing directory is fine";
  // Without intermediates an existing directory is a failure.
  EXPECT_FALSE(files_.createDirectoryAtURL(nested, false));

  touch(root_ / "plain");
  // A regular file in the way fails even with intermediates.
  EXPECT_FALSE(files_.createDirectoryAtURL(url(root_ / "plain", true), true));
  // A non-file URL is refused before anything is touched.
  EXPECT_FALSE(files_.createDirectoryAtURL(*URL::parse("https://example.invalid/dir/"), true));
}

TEST_F(FileManagerTest, ListsImmediateEntriesWithTheirDates) {
  touch(root_ / "old.jpg");
  touch(root_ / "new.jpg");
  touch(root_ / ".hidden");
  fs::create_directory(root_ / "sub");
  touch(root_ / "sub" / "inner.jpg");
  fs::create_symlink(root_ / "missing-target", root_ / "dangling");
  // Dated 48 hours back; the 47-hour test below leaves an hour's margin for the test's own run
  // time.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(root_ / "old.jpg", old);

  auto entries =
      files_.contentsOfDirectoryAtURL(url(root_, true), {URLResourceKey::contentModificationDate},
                                      DirectoryEnumerationOptions::skipsHiddenFiles);
  ASSERT_TRUE(entries);
  std::set<std::string> names;
  for (const auto& entry : *entries) {
    names.insert(entry.url.lastPathComponent());
    const std::string& text = entry.url.absoluteString();
    if (entry.url.lastPathComponent() == "sub") {
      EXPECT_TRUE(text.ends_with("/sub/")) << "a directory's URL ends with a slash";
    }
    if (entry.url.lastPathComponent() == "dangling") {
      // The date follows the link, so a missing target gives none.
      EXPECT_FALSE(entry.contentModificationDate) << "a link without a target has no date";
    } else {
      ASSERT_TRUE(entry.contentModificationDate) << text;
      auto age = std::chrono::system_clock::now() - *entry.contentModificationDate;
      bool isOld = entry.url.lastPathComponent() == "old.jpg";
      EXPECT_EQ(age > std::chrono::hours(47), isOld) << text;
    }
  }
  // ".hidden" is skipped and "inner.jpg" is not an immediate entry.
  EXPECT_EQ(names, (std::set<std::string>{"old.jpg", "new.jpg", "sub", "dangling"}));

  auto withHidden =
      files_.contentsOfDirectoryAtURL(url(root_, true), {}, DirectoryEnumerationOptions::none);
  ASSERT_TRUE(withHidden);
  // The four entries above plus ".hidden"; with no keys asked for, no entry has a date.
  EXPECT_EQ(withHidden->size(), 5u);
  for (const auto& entry : *withHidden) EXPECT_FALSE(entry.contentModificationDate);

  std::string error;
  EXPECT_FALSE(files_.contentsOfDirectoryAtURL(url(root_ / "absent", true), {},
                                               DirectoryEnumerationOptions::none, &error));
  EXPECT_FALSE(error.empty());
}

TEST_F(FileManagerTest, RemovesFilesLinksAndDirectoryTrees) {
  touch(root_ / "target");
  fs::create_symlink(root_ / "target", root_ / "link");
  fs::create_directories(root_ / "tree" / "deep");
  touch(root_ / "tree" / "deep" / "leaf");

  EXPECT_TRUE(files_.removeItemAtURL(url(root_ / "link")));
  EXPECT_TRUE(fs::exists(root_ / "target")) << "a link goes, not its target";
  EXPECT_TRUE(files_.removeItemAtURL(url(root_ / "tree", true)));
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(files_.removeItemAtURL(url(root_ / "target")));

  std::string error;
  EXPECT_FALSE(files_.removeItemAtURL(url(root_ / "target"), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

TEST_F(FileManagerTest, ReadsAndWritesWholeFiles) {
  // Nine bytes with an embedded NUL and a 0xff byte; the length argument keeps the NUL.
  const std::string binary("one\0two\n\xff", 9);
  for (DataWritingOptions options : {DataWritingOptions::none, DataWritingOptions::atomic}) {
    SCOPED_TRACE(options == DataWritingOptions::atomic ? "atomic" : "in place");
    URL file = url(root_ / "data.bin");
    // The 100,000-byte write comes first, so the 9-byte one must drop the rest: in place through
    // truncation, atomically through the rename.
    ASSERT_TRUE(files_.writeData(std::string(100000, 'a'), file, options));
    ASSERT_TRUE(files_.writeData(binary, file, options));
    EXPECT_EQ(files_.readData(file), binary) << "a shorter write replaces the whole content";
    std::size_t count = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
    EXPECT_EQ(count, 1u) << "no temporary file is left behind";
    fs::remove(root_ / "data.bin");

    std::string error;
    // The parent directory is missing, so both modes must fail and explain why.
    EXPECT_FALSE(files_.writeData("x", url(root_ / "absent" / "data.bin"), options, &error));
    EXPECT_FALSE(error.empty());
  }
  std::string error;
  EXPECT_FALSE(files_.readData(url(root_ / "absent.bin"), &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  EXPECT_FALSE(files_.readData(url(root_, true)));
  EXPECT_FALSE(files_.readData(*URL::parse("https://example.invalid/data.bin")));
}

TEST_F(FileManagerTest, AtomicWriteKeepsTheOldContentWhenTheRenameFails) {
  // A directory in the file's place cannot be replaced by a file.
  fs::create_directory(root_ / "occupied");
  touch(root_ / "occupied" / "inside", "kept");
  // The temporary file is written, but renaming a file over a non-empty directory fails.
  EXPECT_FALSE(files_.writeData("new", url(root_ / "occupied"), DataWritingOptions::atomic));
  EXPECT_TRUE(fs::is_directory(root_ / "occupied"));
  std::size_t count = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
  // Only "occupied" remains, so the failed rename's temporary name was unlinked.
  EXPECT_EQ(count, 1u) << "the temporary file is removed";
}

TEST_F(FileManagerTest, ReadsOnlyRegularFilesAndOnlyUpToTheLimit) {
  touch(root_ / "small", std::string(1000, 'a'));
  // A limit equal to the size reads; one byte less fails.
  EXPECT_EQ(files_.readData(url(root_ / "small"), nullptr, 1000), std::string(1000, 'a'));
  std::string error;
  EXPECT_FALSE(files_.readData(url(root_ / "small"), &error, 999));
  EXPECT_NE(error.find("larger than 999 bytes"), std::string::npos) << error;
  fs::create_symlink(root_ / "small", root_ / "link");
  EXPECT_EQ(files_.readData(url(root_ / "link"), nullptr, 1000), std::string(1000, 'a'))
      << "a link to a regular file reads as that file";

  // A named pipe without a writer would block the read forever, and /dev/zero never ends:
  // each is read in a child bounded in time and memory.
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  // Even /dev/null, which ends at once, is refused as not a regular file, like the pipe and
  // /dev/zero behind their links.
  ASSERT_EQ(mkfifo((root_ / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root_ / "zero");
  fs::create_symlink("/dev/null", root_ / "null");
  for (const char* name : {"pipe", "zero", "null"}) {
    SCOPED_TRACE(name);
    const URL file = url(root_ / name);
    EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds(
                    [&] {
                      std::string why;
                      return !files_.readData(file, &why) &&
                             why.find("not a regular file") != std::string::npos;
                    },
                    std::size_t{512} << 20, 20),
                ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(FileManagerTest, AURLWhosePathHoldsANulNamesNoFile) {
  // The decoded path cut at its NUL would name the directory, or "keep.jpg".
  fs::create_directory(root_ / "dir");
  touch(root_ / "dir" / "keep.jpg", "kept");
  const std::string directory = url(root_ / "dir", /*isDirectory=*/true).absoluteString();
  for (const char* suffix : {"%00", "%00x", "keep.jpg%00.png", "%00/../keep.jpg", "x/%00"}) {
    SCOPED_TRACE(suffix);
    std::optional<URL> named = URL::parse(directory + suffix);
    ASSERT_TRUE(named);
    // Such a URL yields an empty file path, so every call below must fail and leave "dir" as it
    // was.
    EXPECT_TRUE(named->filePath().empty());
    EXPECT_FALSE(files_.removeItemAtURL(*named));
    EXPECT_FALSE(files_.fileExistsAtPath(named->filePath()));
    EXPECT_FALSE(files_.readData(*named));
    EXPECT_FALSE(files_.writeData("x", *named));
    EXPECT_FALSE(files_.writeData("x", *named, DataWritingOptions::atomic));
    EXPECT_FALSE(files_.createDirectoryAtURL(*named, /*withIntermediateDirectories=*/true));
    EXPECT_FALSE(files_.contentsOfDirectoryAtURL(*named, {}, DirectoryEnumerationOptions::none));
    EXPECT_EQ(read(root_ / "dir" / "keep.jpg"), "kept");
    EXPECT_EQ(entries(root_ / "dir"), std::set<std::string>{"keep.jpg"});
  }
}

// How an atomic write reaches the disk: through a file without a name, or, where the file
// system cannot make one (NFS, FUSE), through a named temporary file from the start.
enum class WritePath { unnamedFile, namedFile };

std::string nameOf(WritePath path) {
  return path == WritePath::unnamedFile ? "unnamed temporary file" : "named temporary file";
}

// In a child process that forks off at once: runs `body` on `path`'s way of writing and exits
// with its answer (0 for true); never returns.
pid_t forkWriter(WritePath path, const std::function<bool()>& body) {
  // The parent gets the child's pid back; the child never returns from here.
  pid_t child = ::fork();
  if (child != 0) return child;
  // Exit code 2 marks a child that could not switch off unnamed files, apart from the body's 1.
  if (path == WritePath::namedFile && !ravo::testing::refuseUnnamedFiles()) _exit(2);
  // _exit skips destructors, so the child never removes the fixture's temporary directory.
  _exit(body() ? 0 : 1);
}

TEST_F(FileManagerTest, AnAtomicWriteRemovesOnlyWhatDeadWritersOfTheSameFileLeft) {
  // A long name and one of several-byte characters, which their temporary names must cut.
  const std::string names[] = {"notes.txt", std::string(250, 'n'), [] {
                                 std::string name;
                                 for (int i = 0; i < 80; ++i) name += "記";
                                 return name;
                               }()};
  for (WritePath path : {WritePath::unnamedFile, WritePath::namedFile}) {
    for (const std::string& name : names) {
      SCOPED_TRACE(nameOf(path) + ", a name of " + std::to_string(name.size()) + " bytes");
      const fs::path file = root_ / name;
      ASSERT_TRUE(files_.writeData("old", url(file), DataWritingOptions::atomic));
      // The user's own files beside it, whatever they look like (those that fit in a name).
      std::set<std::string> kept = {name};
      // Look-alikes: ".~saving.Ab3xYz0123456789" has a tag's 16 letters and digits, so only its
      // check letters set it apart. The "!" variant has a letter outside the tag's set, and
      // ".~saving.x" is too short.
      for (const char* suffix : {".backup", ".orig12", ".Ab3xYz", ".~saving.Ab3xYz0123456789",
                                 ".~saving.Ab3xYz012345!789", ".~saving.x"}) {
        const std::string each = "." + name + suffix;
        // Names over 255 bytes cannot exist, e.g. 1 + 250 + 7 = 258 for ".backup" after the long
        // name.
        if (each.size() > 255) continue;
        touch(root_ / each, "the user's");
        kept.insert(each);
      }
      // Runs one writer stopped or killed at its rename and returns its pid and the one entry it
      // added, its named temporary file.
      auto leftoverOf = [&](const fs::path& target, ravo::testing::AtRename what) {
        const std::set<std::string> before = entries(root_);
        pid_t writer = forkWriter(path, [&] {
          return ravo::testing::interruptAtRename(what) &&
                 files_.writeData("new", url(target), DataWritingOptions::atomic);
        });
        int status = 0;
        // WUNTRACED lets waitpid report a stopped child as well as a dead one.
        EXPECT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
        EXPECT_TRUE(what == ravo::testing::AtRename::die ? WIFSIGNALED(status) : WIFSTOPPED(status))
            << status;
        std::set<std::string> added;
        for (const std::string& entry : entries(root_)) {
          if (!before.contains(entry)) added.insert(entry);
        }
        EXPECT_EQ(added.size(), 1u) << "the writer was caught with its temporary file named";
        return std::pair(writer, added.empty() ? std::string() : *added.begin());
      };
      // The dead writer's lock went with it, so its file is abandoned.
      const std::string left = leftoverOf(file, ravo::testing::AtRename::die).second;
      // The stopped writer still holds its exclusive lock, so its file must survive the next
      // write.
      const auto [working, held] = leftoverOf(file, ravo::testing::AtRename::stop);

      ASSERT_TRUE(files_.writeData("newest", url(file), DataWritingOptions::atomic));
      EXPECT_EQ(read(file), "newest");
      std::set<std::string> expected = kept;
      expected.insert(held);
      EXPECT_EQ(entries(root_), expected) << "only the dead writer's " << left << " goes";

      ::kill(working, SIGKILL);
      ::waitpid(working, nullptr, 0);
      ASSERT_TRUE(files_.writeData("last", url(file), DataWritingOptions::atomic));
      EXPECT_EQ(entries(root_), kept) << "and the working one's once it has died";
      // Also removes the written file itself, which kept includes, so the next name starts from a
      // clean directory.
      for (const std::string& each : kept) fs::remove(root_ / each);
    }
  }
}

TEST_F(FileManagerTest, ConcurrentAtomicWritesOfOneFileAllSucceed) {
  // Writers in processes of their own, as the extension and the application are, each saving
  // the same file over and over with contents of changing sizes.
  constexpr int kWriters = 4, kWrites = 300;
  // On the disk, and in memory (tmpfs), where writes take far less time than the sweep.
  std::vector<std::unique_ptr<ravo::testing::TemporaryDirectory>> directories;
  directories.push_back(std::make_unique<ravo::testing::TemporaryDirectory>("ravo-files"));
  // tmpfs, where writes are fast beside the directory sweep.
  if (fs::is_directory("/dev/shm")) {
    directories.push_back(
        std::make_unique<ravo::testing::TemporaryDirectory>("ravo-files", "/dev/shm"));
  }
  // With locks that take a moment, as on a loaded machine, or on a file system whose calls are
  // round trips, a writer's temporary file waits longer for its lock.
  struct Timing {
    WritePath path;
    std::chrono::microseconds lockDelay;
  };
  const Timing timings[] = {
      {WritePath::unnamedFile, 0us}, {WritePath::namedFile, 0us}, {WritePath::namedFile, 2000us}};
  for (const auto& directory : directories) {
    for (const auto [path, lockDelay] : timings) {
      SCOPED_TRACE(nameOf(path) + " in " + directory->path().string() + ", locks delayed up to " +
                   std::to_string(lockDelay.count()) + " us");
      const fs::path file = directory->path() / "scans.json";
      auto contentOf = [](int writer, int write) {
        // The padding cycles through 0 to 6 times 1500 bytes; the last write, 299, has 299 % 7 =
        // 5, so 7,500 bytes.
        return "writer " + std::to_string(writer) + ", write " + std::to_string(write) +
               std::string(static_cast<std::size_t>(write % 7) * 1500, 'x');
      };
      std::vector<pid_t> writers;
      for (int writer = 0; writer < kWriters; ++writer) {
        // The init-capture copies the structured binding, which a plain capture of it cannot take
        // before C++20.
        writers.push_back(forkWriter(path, [&, writer, lockDelay = lockDelay] {
          // A failed delay setup makes the child exit with 1, like a failed write.
          if (lockDelay > 0us && !ravo::testing::delayFileLocks(lockDelay)) return false;
          for (int write = 0; write < kWrites; ++write) {
            std::string error;
            if (!files_.writeData(contentOf(writer, write), url(file), DataWritingOptions::atomic,
                                  &error)) {
              std::fprintf(stderr, "writer %d, write %d: %s\n", writer, write, error.c_str());
              return false;
            }
          }
          return true;
        }));
      }
      for (pid_t writer : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        // Every write of every writer must have succeeded, not merely the last.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a write failed: " << status;
      }
      const std::string last = read(file);
      // Whichever writer finished last, the file holds its complete final write, index 299.
      EXPECT_TRUE(last.starts_with("writer ") && last.find(", write 299") != std::string::npos)
          << "the file holds a whole last write: " << last.substr(0, 40);
      // No temporary file survives 4 × 300 concurrent writes.
      EXPECT_EQ(entries(directory->path()), std::set<std::string>{"scans.json"})
          << "nothing is left over";
      fs::remove(file);
    }
  }
}

}  // namespace
}  // namespace ravo::foundation
