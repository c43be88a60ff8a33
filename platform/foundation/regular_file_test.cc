#include "platform/foundation/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/foundation/file_descriptor.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

using namespace std::chrono_literals;

TEST(RegularFileTest, AFileLongerThanItsSizeSaysIsReadUpToTheLimit) {
  // Files of /proc give a size of 0 and hold more: the read grows its buffer as it goes.
  const std::filesystem::path status = "/proc/self/status";
  for (std::size_t limit : {std::size_t{1} << 20, SIZE_MAX}) {
    SCOPED_TRACE(limit);
    std::optional<std::string> text = readRegularFile(status, limit);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("Name:")) << *text;
    EXPECT_NE(text->find("\nPid:"), std::string::npos);
  }
  std::string error;
  EXPECT_FALSE(readRegularFile(status, 100, &error));
  EXPECT_NE(error.find("larger than 100 bytes"), std::string::npos) << error;
}

// The system call that thread `tid` of this process is in, by number; -1 when it runs.
long systemCallOf(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string first;
  file >> first;
  if (first == "running" || first.empty()) return -1;
  return std::stol(first);
}

TEST(RegularFileTest, ANamedPipeIsNotEvenOpened) {
  // A writer waits in open() for a reader to come: a read of the pipe's name must not be one.
  ravo::testing::TemporaryDirectory directory{"ravo-regular"};
  const std::filesystem::path pipe = directory.path() / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::atomic<pid_t> writerThread{0};
  std::atomic<bool> opened{false};
  std::thread writer([&] {
    writerThread = ::gettid();
    FileDescriptor end(::open(pipe.c_str(), O_WRONLY | O_CLOEXEC));
    opened = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while ((writerThread == 0 || systemCallOf(writerThread) != SYS_openat) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(systemCallOf(writerThread), SYS_openat) << "the writer waits in open()";

  std::string error;
  EXPECT_FALSE(readRegularFile(pipe, kDefaultReadLimit, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(opened) << "the read opened the pipe, and so let the writer through";

  FileDescriptor reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();
}

}  // namespace
}  // namespace ravo::foundation
