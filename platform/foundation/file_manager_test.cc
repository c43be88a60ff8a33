#include "platform/foundation/file_manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <set>

#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

class FileManagerTest : public ::testing::Test {
 protected:
  void touch(const fs::path& path, const std::string& content = "x") {
    std::ofstream(path, std::ios::binary) << content;
  }
  URL url(const fs::path& path, bool isDirectory = false) {
    return URL::fileURL(path, isDirectory);
  }

  FileManager& files_ = FileManager::defaultManager();
  ravo::testing::TemporaryDirectory directory_{"ravo-files"};
  const fs::path root_ = directory_.path();
};

TEST_F(FileManagerTest, ContainerURLIsTheGroupsDirectoryOrNone) {
  setenv("DEVICE_ROOT", root_.c_str(), 1);
  auto container = files_.containerURLForSecurityApplicationGroupIdentifier("group.test.files");
  ASSERT_TRUE(container);
  EXPECT_TRUE(container->absoluteString().ends_with("/containers/group.test.files/"));
  EXPECT_EQ(container->filePath(), root_ / "containers" / "group.test.files");
  EXPECT_TRUE(fs::is_directory(container->filePath()));

  touch(root_ / "device-file");
  setenv("DEVICE_ROOT", (root_ / "device-file").c_str(), 1);
  EXPECT_FALSE(files_.containerURLForSecurityApplicationGroupIdentifier("group.test.files"));
  unsetenv("DEVICE_ROOT");
}

TEST_F(FileManagerTest, CreatesDirectoriesWithOrWithoutIntermediates) {
  URL nested = url(root_ / "a b" / "c%d", true);
  std::string error;
  EXPECT_FALSE(files_.createDirectoryAtURL(nested, false, &error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  EXPECT_TRUE(files_.createDirectoryAtURL(nested, true));
  EXPECT_TRUE(fs::is_directory(root_ / "a b" / "c%d"));
  EXPECT_TRUE(files_.fileExistsAtPath(root_ / "a b" / "c%d"));
  EXPECT_TRUE(files_.createDirectoryAtURL(nested, true)) << "an existing directory is fine";
  EXPECT_FALSE(files_.createDirectoryAtURL(nested, false));

  touch(root_ / "plain");
  EXPECT_FALSE(files_.createDirectoryAtURL(url(root_ / "plain", true), true));
  EXPECT_FALSE(files_.createDirectoryAtURL(*URL::parse("https://example.invalid/dir/"), true));
}

TEST_F(FileManagerTest, ListsImmediateEntriesWithTheirDates) {
  touch(root_ / "old.jpg");
  touch(root_ / "new.jpg");
  touch(root_ / ".hidden");
  fs::create_directory(root_ / "sub");
  touch(root_ / "sub" / "inner.jpg");
  fs::create_symlink(root_ / "missing-target", root_ / "dangling");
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
      EXPECT_FALSE(entry.contentModificationDate) << "a link without a target has no date";
    } else {
      ASSERT_TRUE(entry.contentModificationDate) << text;
      auto age = std::chrono::system_clock::now() - *entry.contentModificationDate;
      bool isOld = entry.url.lastPathComponent() == "old.jpg";
      EXPECT_EQ(age > std::chrono::hours(47), isOld) << text;
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"old.jpg", "new.jpg", "sub", "dangling"}));

  auto withHidden =
      files_.contentsOfDirectoryAtURL(url(root_, true), {}, DirectoryEnumerationOptions::none);
  ASSERT_TRUE(withHidden);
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
  const std::string binary("one\0two\n\xff", 9);
  for (DataWritingOptions options : {DataWritingOptions::none, DataWritingOptions::atomic}) {
    SCOPED_TRACE(options == DataWritingOptions::atomic ? "atomic" : "in place");
    URL file = url(root_ / "data.bin");
    ASSERT_TRUE(files_.writeData(std::string(100000, 'a'), file, options));
    ASSERT_TRUE(files_.writeData(binary, file, options));
    EXPECT_EQ(files_.readData(file), binary) << "a shorter write replaces the whole content";
    std::size_t count = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
    EXPECT_EQ(count, 1u) << "no temporary file is left behind";
    fs::remove(root_ / "data.bin");

    std::string error;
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
  EXPECT_FALSE(files_.writeData("new", url(root_ / "occupied"), DataWritingOptions::atomic));
  EXPECT_TRUE(fs::is_directory(root_ / "occupied"));
  std::size_t count = std::distance(fs::directory_iterator(root_), fs::directory_iterator());
  EXPECT_EQ(count, 1u) << "the temporary file is removed";
}

}  // namespace
}  // namespace ravo::foundation
