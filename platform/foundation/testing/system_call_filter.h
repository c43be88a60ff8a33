// System-call filters (seccomp) for tests that need the kernel to answer as another machine's
// would: a file system that cannot create files without a name, as NFS and FUSE file systems
// answer; file locks that take their time, as on a loaded machine or a file system whose every
// call is a round trip; a process that dies, or stops, at one exact step. A filter holds for the
// calling process and every process it forks from then on, and can never be lifted: install one
// only in a child.
#pragma once

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <time.h>
#include <ucontext.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <vector>

namespace ravo::testing {

namespace system_call_filter_detail {

#if defined(__x86_64__)
inline constexpr unsigned kArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "no system-call filter for this architecture"
#endif

inline constexpr auto kNumber = offsetof(seccomp_data, nr);

inline std::size_t argument(int index) {
  return offsetof(seccomp_data, args) + static_cast<std::size_t>(index) * sizeof(__u64);
}

// Installs `rules` between the architecture check and "allow everything else".
inline bool install(const std::vector<sock_filter>& rules) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArchitecture, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  program.insert(program.end(), rules.begin(), rules.end());
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter) == 0;
}

// Fails the call `number` with EOPNOTSUPP when its argument `flags` has the O_TMPFILE bit.
inline void refuseTmpfile(std::vector<sock_filter>& rules, int number, int flags) {
  rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNumber));
  rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 3));
  rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(argument(flags))));
  // The bit of its own, without the O_DIRECTORY that the C library's __O_TMPFILE also holds.
  constexpr __u32 unnamed = __O_TMPFILE & ~O_DIRECTORY;
  rules.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed, 0, 1));
  rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EOPNOTSUPP & SECCOMP_RET_DATA)));
}

// The third argument with which the delaying handler makes the flock() that it stands for;
// flock() itself has two, so no other call carries it.
inline constexpr __u32 kDelayedLockMarker = 0x5eed10c4;
inline long delayedLockLongestNanoseconds = 0;

inline void makeDelayedLock(int, siginfo_t*, void* context) {
  const int savedErrno = errno;
  auto* machine = &static_cast<ucontext_t*>(context)->uc_mcontext;
#if defined(__x86_64__)
  long long* fd = &machine->gregs[REG_RDI];
  long long* operation = &machine->gregs[REG_RSI];
  long long* result = &machine->gregs[REG_RAX];
#else
  __u64* fd = &machine->regs[0];
  __u64* operation = &machine->regs[1];
  __u64* result = &machine->regs[0];
#endif
  // A different moment each time: a step of a generator of the process's own.
  static thread_local unsigned long state = static_cast<unsigned long>(::getpid()) * 2654435761u;
  state = state * 6364136223846793005u + 1442695040888963407u;
  const long pause = static_cast<long>(
      (state >> 33) % static_cast<unsigned long>(delayedLockLongestNanoseconds + 1));
  timespec wait{pause / 1000000000, pause % 1000000000};
  ::nanosleep(&wait, nullptr);
  const long answer = ::syscall(SYS_flock, static_cast<long>(*fd), static_cast<long>(*operation),
                                static_cast<long>(kDelayedLockMarker));
  *result = answer == -1 ? -errno : answer;
  errno = savedErrno;
}

}  // namespace system_call_filter_detail

// From now on, opening with O_TMPFILE fails with EOPNOTSUPP, as on a file system that cannot
// create a file without a name. False when the filter could not be installed.
inline bool refuseUnnamedFiles() {
  namespace detail = system_call_filter_detail;
  std::vector<sock_filter> rules;
  detail::refuseTmpfile(rules, __NR_openat, 2);
#ifdef __NR_open
  detail::refuseTmpfile(rules, __NR_open, 1);
#endif
#ifdef __NR_openat2
  // openat2 takes its flags in a structure that a filter cannot read: it is not there at all.
  rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, detail::kNumber));
  rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat2, 0, 1));
  rules.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)));
#endif
  return detail::install(rules);
}

// From now on, every flock() waits a moment of up to `longest`, a different one each time,
// before it takes effect.
inline bool delayFileLocks(std::chrono::microseconds longest) {
  namespace detail = system_call_filter_detail;
  detail::delayedLockLongestNanoseconds = static_cast<long>(longest.count()) * 1000;
  struct sigaction delay {};
  delay.sa_sigaction = detail::makeDelayedLock;
  delay.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &delay, nullptr) != 0) return false;
  return detail::install({
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, detail::kNumber),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_flock, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(detail::argument(2))),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, detail::kDelayedLockMarker, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
  });
}

// What becomes of a process at its first attempt to rename a file.
enum class AtRename {
  die,   // killed by SIGSYS, as a writer that crashes just before it would replace its file
  stop,  // stopped (SIGSTOP) with every descriptor and lock it holds, as a writer at work
};

// From now on, the process dies or stops at its first attempt to rename a file.
inline bool interruptAtRename(AtRename what) {
  namespace detail = system_call_filter_detail;
  if (what == AtRename::stop) {
    struct sigaction stop {};
    stop.sa_handler = [](int) {
      for (;;) ::raise(SIGSTOP);
    };
    if (::sigaction(SIGSYS, &stop, nullptr) != 0) return false;
  }
  const __u32 action = what == AtRename::die ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_TRAP;
  std::vector<sock_filter> rules;
  std::vector<int> renames = {__NR_renameat, __NR_renameat2};
#ifdef __NR_rename
  renames.push_back(__NR_rename);
#endif
  for (int number : renames) {
    rules.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, detail::kNumber));
    rules.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number), 0, 1));
    rules.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  return detail::install(rules);
}

}  // namespace ravo::testing
