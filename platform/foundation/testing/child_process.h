// A child process for the process tests: started with the test's environment plus some
// variables, its standard output and error read into lines, signalled and awaited by id.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ravo::testing {

// The path of a program of this build: in $RAVO_BIN_DIR, which CTest sets, or else in the
// build's own bin/ folder.
inline std::string builtProgram(const std::string& name) {
  const char* dir = std::getenv("RAVO_BIN_DIR");
#ifdef RAVO_BINARY_DIR
  const std::string fallback = RAVO_BINARY_DIR "/bin";
#else
  const std::string fallback = "bin";
#endif
  return (dir ? std::string(dir) : fallback) + "/" + name;
}

class ChildProcess {
 public:
  // Starts `arguments[0]` with `arguments` and the current environment plus `environment`.
  ChildProcess(const std::vector<std::string>& arguments,
               const std::map<std::string, std::string>& environment = {}) {
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0) return;
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
      const std::string entry = *variable;
      if (!environment.count(entry.substr(0, entry.find('=')))) variables.push_back(entry);
    }
    for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    for (const auto& variable : variables) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);

    pid_ = fork();
    if (pid_ == 0) {
      dup2(output[1], STDOUT_FILENO);
      dup2(output[1], STDERR_FILENO);
      const int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, STDIN_FILENO);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(output[1]);
    reader_ = std::thread([this, readEnd = output[0]] { read(readEnd); });
  }

  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signalNumber) const {
    if (pid_ > 0 && !status_) kill(pid_, signalNumber);
  }

  // The first line at or after `*from` that contains `part`, waiting up to `timeout`; moves
  // `*from` past it. None when no such line came.
  std::optional<std::string> waitForLine(const std::string& part, size_t* from = nullptr,
                                         std::chrono::seconds timeout = std::chrono::seconds(30)) {
    size_t start = from != nullptr ? *from : 0;
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
      for (size_t i = start; i < lines_.size(); ++i) {
        if (lines_[i].find(part) != std::string::npos) {
          found = lines_[i];
          if (from != nullptr) *from = i + 1;
          return true;
        }
      }
      return closed_;
    });
    return found;
  }

  // The exit status once the process has ended by itself within `timeout`; none otherwise
  // (or when a signal ended it).
  std::optional<int> waitForExit(std::chrono::seconds timeout = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
    return WEXITSTATUS(*status_);
  }

  // True while the process runs.
  bool running() {
    if (status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return !status_;
  }

  std::string output() {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text + partial_;
  }

 private:
  void read(int readEnd) {
    char buffer[4096];
    for (;;) {
      const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) break;
      std::lock_guard lock(mutex_);
      partial_.append(buffer, static_cast<size_t>(count));
      size_t newline;
      while ((newline = partial_.find('\n')) != std::string::npos) {
        lines_.push_back(partial_.substr(0, newline));
        partial_.erase(0, newline + 1);
      }
      changed_.notify_all();
    }
    close(readEnd);
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::string partial_;
  bool closed_ = false;
};

}  // namespace ravo::testing
