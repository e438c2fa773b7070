#include "os/program_child.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "os/confinement.h"
#include "os/interrupts.h"

// Every function here runs in the child, between the clone and the exec,
// in the memory it shares with the suspended parent: only async-signal-safe
// calls, and no sanitizer instrumentation (its state is the parent's).
#define PELLAX_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

namespace pellax {
namespace {

[[noreturn]] PELLAX_CHILD_CODE void childFails(ChildPlan& plan, int stage,
                                               int err) {
  plan.error = err;
  plan.stage = stage;
  _exit(127);
}

// Makes target refer to the open file fd, which stays open too.
PELLAX_CHILD_CODE bool useAs(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) >= 0;
}

// Opens a redirection file as target. Opened non-blocking, so that a FIFO
// never holds the child (and the parent, suspended until the exec) in its
// open; the program then gets the descriptor blocking, as usual. A FIFO
// without a reader cannot be standard output (ENXIO).
PELLAX_CHILD_CODE bool redirect(const char* path, int flags, int target) {
  int fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (fcntl(fd, F_SETFL, flags & O_APPEND) != 0 || !useAs(fd, target)) {
    return false;
  }
  if (fd != target) close(fd);
  return true;
}

// Becomes plan.user and plan.group for good, with no supplementary groups
// and no way back. Raw system calls: the C library's wrappers would change
// every thread of the process whose memory the child shares. Dumpable again
// afterwards, so that the program may read its own /proc entry.
PELLAX_CHILD_CODE void becomeUser(ChildPlan& plan) {
  gid_t group = static_cast<gid_t>(plan.group);
  uid_t user = static_cast<uid_t>(plan.user);
  if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
      syscall(SYS_setresgid, group, group, group) != 0 ||
      syscall(SYS_setresuid, user, user, user) != 0 ||
      prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) {
    childFails(plan, kStageSetup, errno);
  }
}

// The architecture whose system call numbers this build uses, for the
// filter below (0 where none is known: no filter then), and on x86-64 the
// numbers of fallocate that 32-bit and x32 programs use.
#if defined(__x86_64__)
constexpr uint32_t kNativeArch = AUDIT_ARCH_X86_64;
constexpr uint32_t kCompatArch = AUDIT_ARCH_I386;
constexpr uint32_t kCompatFallocate = 324;
constexpr uint32_t kX32Fallocate = 0x40000000U | __NR_fallocate;
#elif defined(__aarch64__) || defined(__i386__)
constexpr uint32_t kNativeArch =
#if defined(__aarch64__)
    AUDIT_ARCH_AARCH64;
#else
    AUDIT_ARCH_I386;
#endif
constexpr uint32_t kCompatArch = 0;  // no architecture's value
constexpr uint32_t kCompatFallocate = __NR_fallocate;
constexpr uint32_t kX32Fallocate = __NR_fallocate;
#else
constexpr uint32_t kNativeArch = 0;
constexpr uint32_t kCompatArch = 0;
constexpr uint32_t kCompatFallocate = __NR_fallocate;
constexpr uint32_t kX32Fallocate = __NR_fallocate;
#endif

// Makes fallocate fail with EOPNOTSUPP in the program and all it starts:
// blocks it reserves past a file's end (FALLOC_FL_KEEP_SIZE) are not
// bounded by RLIMIT_FSIZE, so one call could fill the disk. A program then
// writes instead (posix_fallocate does so itself), which the limit bounds
// and the write watch sees. Needs no_new_privs, which it sets.
PELLAX_CHILD_CODE void refuseFallocate(ChildPlan& plan) {
  if constexpr (kNativeArch != 0) {
    constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EOPNOTSUPP & 0xFFFF);
    constexpr uint32_t kArch = offsetof(struct seccomp_data, arch);
    constexpr uint32_t kNr = offsetof(struct seccomp_data, nr);
    // Jumps count the instructions skipped.
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kArch),                    // 0
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatArch, 5, 0),       // 1
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kNativeArch, 0, 3),       // 2
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),                      // 3
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 5, 0),    // 4
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kX32Fallocate, 4, 0),     // 5
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),                 // 6
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kNr),                      // 7
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kCompatFallocate, 1, 0),  // 8
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),                 // 9
        BPF_STMT(BPF_RET | BPF_K, kRefuse),                           // 10
    };
    struct sock_fprog program = {
        static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0) {
      childFails(plan, kStageSetup, errno);
    }
  }
}

// The program gets every signal at its default action and none blocked.
// The exec resets the ones PELLAX catches; SIGPIPE may be ignored by
// whoever started PELLAX, and so may the interrupt signals while no
// handlers are installed.
PELLAX_CHILD_CODE void resetSignals(ChildPlan& plan) {
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  if (plan.resetInterrupts) {
    for (int signo : kInterruptSignals) sigaction(signo, &standard, nullptr);
  }
  sigaction(SIGPIPE, &standard, nullptr);
  sigaction(SIGXFSZ, &standard, nullptr);
  sigprocmask(SIG_SETMASK, &plan.childMask, nullptr);
}

// Joins the control group and the new session, and puts the planned
// files in place of standard input, output and error.
PELLAX_CHILD_CODE void setUpStandardFiles(ChildPlan& plan) {
  if (plan.groupFd >= 0 && write(plan.groupFd, "0", 1) != 1) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.newSession && setsid() < 0) childFails(plan, kStageSetup, errno);
  if (plan.stdinPath != nullptr) {
    if (!redirect(plan.stdinPath, O_RDONLY, STDIN_FILENO)) {
      childFails(plan, kStageSetup, errno);
    }
  } else if (plan.nullFd >= 0 && !useAs(plan.nullFd, STDIN_FILENO)) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.stdoutPath != nullptr &&
      !redirect(plan.stdoutPath, plan.stdoutFlags, STDOUT_FILENO)) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.relayFd >= 0) {
    if ((plan.stdoutPath == nullptr && !useAs(plan.relayFd, STDOUT_FILENO)) ||
        !useAs(plan.relayFd, STDERR_FILENO)) {
      childFails(plan, kStageSetup, errno);
    }
  }
}

// The containment, in the order each step still has the rights it needs:
// the namespace and directory, the file size limit, the user, the ruleset;
// then every descriptor but the standard three is closed.
PELLAX_CHILD_CODE void enterContainment(ChildPlan& plan) {
  // Entering the namespace that hides the socket's directory puts the
  // child at its root: the directory below is always given then.
  if (plan.hidingNamespace >= 0 &&
      setns(plan.hidingNamespace, CLONE_NEWNS) != 0) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.hidingRoot >= 0 &&
      (fchdir(plan.hidingRoot) != 0 || chroot(".") != 0)) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.directory != nullptr && chdir(plan.directory) != 0) {
    childFails(plan, kStageSetup, errno);
  }
  if (plan.fileSizeLimit > 0) {
    // Never above the hard limit PELLAX was given (ulimit -f, a service's
    // setting): only root could raise it, and the lower one holds anyway.
    struct rlimit size = {static_cast<rlim_t>(plan.fileSizeLimit),
                          static_cast<rlim_t>(plan.fileSizeLimit)};
    struct rlimit given;
    if (getrlimit(RLIMIT_FSIZE, &given) == 0 &&
        given.rlim_max < size.rlim_max) {
      size.rlim_cur = size.rlim_max = given.rlim_max;
    }
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
      childFails(plan, kStageSetup, errno);
    }
  }
  if (plan.fileSizeLimit > 0) refuseFallocate(plan);
  if (plan.user >= 0) becomeUser(plan);
  if (plan.rulesetFd >= 0) {
    int err = plan.readsRuled ? allowOwnProcEntry(plan.rulesetFd) : 0;
    if (err == 0) err = enterConfinement(plan.rulesetFd);
    if (err != 0) childFails(plan, kStageSetup, err);
  }
  // The program holds standard input, output and error, nothing else.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    childFails(plan, kStageSetup, errno);
  }
}

// As a path search does: a candidate that is missing or not executable
// lets the next one try; any other failure ends the search.
[[noreturn]] PELLAX_CHILD_CODE void execFirstCandidate(ChildPlan& plan) {
  int err = ENOENT;
  bool denied = false;
  for (const char* const* candidate = plan.candidates; *candidate != nullptr;
       ++candidate) {
    execve(*candidate, plan.argv, plan.envp);
    err = errno;
    if (err == EACCES) {
      denied = true;
    } else if (err != ENOENT && err != ENOTDIR && err != ENAMETOOLONG) {
      break;
    }
  }
  if (denied && (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG)) {
    err = EACCES;
  }
  childFails(plan, kStageExec, err);
}

}  // namespace

PELLAX_CHILD_CODE int childMain(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  resetSignals(plan);
  setUpStandardFiles(plan);
  enterContainment(plan);
  execFirstCandidate(plan);
}

}  // namespace pellax
