// For death-test children (EXPECT_EXIT): runs a check under a memory and a time bound, so that
// a fault that would crash, hang or eat the machine ends only the child. The child exits 0 when
// the check holds and 1 when it does not (or throws); a crash, SIGALRM, or resident memory
// beyond the bound (exit status 3) ends it otherwise.
//
//   EXPECT_EXIT(ravo::testing::exitWithCheckUnderBounds([] { return ...; }),
//               ::testing::ExitedWithCode(0), "");
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <thread>

namespace ravo::testing {

inline constexpr std::size_t kChildMemoryLimit = std::size_t{2} << 30;  // 2 GiB resident
inline constexpr unsigned kChildSecondsLimit = 60;

[[noreturn]] inline void exitWithCheckUnderBounds(const std::function<bool()>& check,
                                                  std::size_t memoryLimit = kChildMemoryLimit,
                                                  unsigned secondsLimit = kChildSecondsLimit) {
  alarm(secondsLimit);
  // Resident memory is watched rather than limited: a JavaScript engine maps far more memory
  // than it ever touches, so address-space and data limits would stop it at once.
  std::thread([memoryLimit] {
    const auto pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    for (;;) {
      std::size_t size = 0, resident = 0;
      if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%zu %zu", &size, &resident) != 2) resident = 0;
        std::fclose(statm);
      }
      if (resident * pageSize > memoryLimit) {
        std::fprintf(stderr, "resident memory beyond %zu bytes\n", memoryLimit);
        _exit(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }).detach();
  bool held = false;
  try {
    held = check();
  } catch (...) {
    held = false;
  }
  std::fflush(nullptr);
  _exit(held ? 0 : 1);
}

}  // namespace ravo::testing
