#include "os/program_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "os/confined_start.h"
#include "os/confinement.h"
#include "os/interrupts.h"
#include "os/program_tree.h"

static_assert(SIGXFSZ == 25, "kFileSizeLimitWord names SIGXFSZ as 25");

extern char** environ;

namespace pellax {
namespace {

// The child's stack: made once, used by one start at a time (the parent
// waits, suspended, until the child has replaced itself or ended).
constexpr size_t kChildStackSize = 256 * 1024;

// Where the child stops when it cannot start the program.
enum ChildStage { kStageNone, kStageSetup, kStageExec };

// Everything the child needs, made by the parent before the clone; the
// child only reads it and writes its failure back (it shares the parent's
// memory until it execs or ends, and the parent is suspended meanwhile).
struct ChildPlan {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* const* candidates = nullptr;  // paths to exec, in order
  const char* directory = nullptr;
  const char* stdinPath = nullptr;
  const char* stdoutPath = nullptr;
  int stdoutFlags = 0;
  int nullFd = -1;   // /dev/null as standard input; -1: inherit
  int relayFd = -1;  // the relay pipe's writing end as standard error, and
                     // as standard output unless stdoutPath
  bool newSession = false;
  bool resetInterrupts = false;  // no handlers installed: reset them too
  int groupFd = -1;              // a control group's cgroup.procs to join
  int hidingNamespace = -1;      // a mount namespace to enter; -1: none
  int hidingRoot = -1;           // the root to take there (fchdir, chroot)
  int user = -1;                 // the user and group to become; -1: none
  int group = -1;
  int rulesetFd = -1;
  bool readsRuled = false;     // the ruleset handles reading: /proc/self added
  uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE; 0: left as it is
  sigset_t childMask;
  volatile int error = 0;
  volatile int stage = kStageNone;
};

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void
childFails(ChildPlan& plan, int stage, int err) {
  plan.error = err;
  plan.stage = stage;
  _exit(127);
}

// Makes target refer to the open file fd, which stays open too.
__attribute__((no_sanitize("address", "undefined"))) bool useAs(int fd,
                                                                int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
  return dup2(fd, target) >= 0;
}

// Opens a redirection file as target. Opened non-blocking, so that a FIFO
// never holds the child (and the parent, suspended until the exec) in its
// open; the program then gets the descriptor blocking, as usual. A FIFO
// without a reader cannot be standard output (ENXIO).
__attribute__((no_sanitize("address", "undefined"))) bool redirect(
    const char* path, int flags, int target) {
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
__attribute__((no_sanitize("address", "undefined"))) void becomeUser(
    ChildPlan& plan) {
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

// The child: only async-signal-safe calls, on the start's own stack.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* arg) {
  ChildPlan& plan = *static_cast<ChildPlan*>(arg);
  // The program gets every signal at its default action and none blocked.
  // The exec resets the ones PELLAX catches; SIGPIPE may be ignored by
  // whoever started PELLAX, and so may the interrupt signals while no
  // handlers are installed.
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  if (plan.resetInterrupts) {
    for (int signo : kInterruptSignals) sigaction(signo, &standard, nullptr);
  }
  sigaction(SIGPIPE, &standard, nullptr);
  sigaction(SIGXFSZ, &standard, nullptr);
  sigprocmask(SIG_SETMASK, &plan.childMask, nullptr);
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
    struct rlimit size = {static_cast<rlim_t>(plan.fileSizeLimit),
                          static_cast<rlim_t>(plan.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &size) != 0) {
      childFails(plan, kStageSetup, errno);
    }
  }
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
  // As a path search does: a candidate that is missing or not executable
  // lets the next one try; any other failure ends the search.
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

int startErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrFileNotFound;
    default:
      return kErrAccessDenied;
  }
}

ProgramResult notStarted(int dosError) {
  ProgramResult result;
  result.startError = dosError;
  return result;
}

char* childStack() {
  static char* stack = [] {
    void* memory = mmap(nullptr, kChildStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
  }();
  return stack;
}

// /dev/null, open once for every child's standard input.
int devNull() {
  static int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd;
}

// Makes PELLAX the subreaper of everything it starts, once: a process that
// leaves its parent's session is then still found below PELLAX.
void becomeSubreaper() {
  static bool done = [] {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    return true;
  }();
  (void)done;
}

// The paths an exec tries: the program itself, or with searchPath and no
// "/" in the name each PATH directory joined with it (an empty entry is the
// current directory).
std::vector<std::string> execCandidates(const ProgramStart& start) {
  std::string program = start.program;
  if (!start.searchPath || program.find('/') != std::string::npos) {
    // A relative path names a file from PELLAX's directory, not the child's.
    if (!start.directory.empty() && program.front() != '/') {
      char here[PATH_MAX];
      if (getcwd(here, sizeof here) != nullptr) {
        program = std::string(here) + "/" + program;
      }
    }
    return {program};
  }
  const char* path = getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? "." : std::string(dir);
    candidates.push_back(candidate + "/" + program);
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return candidates;
}

double secondsNow() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

// True once the child has ended (it stays a zombie, not reaped), and when
// it is no longer there to wait for (reaped unseen, where SIGCHLD is
// ignored): a wait must never outlast its child.
bool hasEnded(pid_t pid) {
  siginfo_t info = {};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? info.si_pid == pid : errno == ECHILD;
}

struct WaitEnd {
  bool timedOut = false;
};

// The reading end of a relay pipe and where its bytes go.
struct RelayReader {
  int fd = -1;  // -1: none, or the pipe has ended
  const OutputRelay* relay = nullptr;

  // Hands on what the pipe holds now: one read, or with drain every read
  // until the pipe is empty or ended. Closes the pipe at its end or on an
  // error.
  void pass(bool drain) {
    char buffer[64 * 1024];
    while (fd >= 0) {
      ssize_t got = read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno == EAGAIN) return;
      if (got <= 0) {
        close(fd);
        fd = -1;
        return;
      }
      relay->pass(std::string_view(buffer, static_cast<size_t>(got)));
      if (!drain) return;
    }
  }
};

// The descriptor that becomes readable when a child of PELLAX ends: a
// signalfd for SIGCHLD, which stays blocked in the thread from its first
// start on (every child unblocks it before its program starts). Cheaper
// than a process descriptor per start. -1 where there is none.
int childEndDescriptor() {
  static int fd = [] {
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    if (pthread_sigmask(SIG_BLOCK, &childEnds, nullptr) != 0) return -1;
    return signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
  }();
  return fd;
}

// The longest a wait sleeps before it looks at the child again, with and
// without the descriptor. A SIGCHLD that another thread of a program took
// (tests start programs from several) is so never waited for in vain.
constexpr double kLookAgainSeconds = 0.05;
constexpr double kLookAgainBlindSeconds = 0.01;

// Sleeps in waitid until the child has ended, without reaping it; true
// when it has. False when an interrupt came first (before the sleep, or
// during it): the interrupt handlers then sent target SIGTERM and set the
// alarm of the grace period (interrupts.h), so the sleep never outlasts the
// child or that period. A wait of this kind is woken by the child's end
// itself, on the processor the child ended on; a poll is woken by the
// SIGCHLD it queues, a little later and often on the other one.
bool sleepUntilEnded(pid_t pid, pid_t target) {
  setInterruptTarget(target, kGraceSeconds);
  siginfo_t info = {};
  bool ended =
      recordedInterrupt() == 0 &&
      waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
  setInterruptTarget(0, 0);
  // The SIGCHLD of the end stays pending on the child-end descriptor; the
  // next wait that polls it reads it as another child's and looks again.
  return ended || hasEnded(pid);
}

// Waits until the child has ended, without reaping it. target: the child,
// or its group (negative) for ownSession. An interrupt, or the time-out,
// sends SIGTERM to target, SIGKILL after the grace period. With no time-out,
// once there is no output (left) to pass on, the wait sleeps in waitid
// (sleepUntilEnded) until an interrupt.
WaitEnd waitUntilEnded(pid_t pid, pid_t target, int timeout,
                       RelayReader& output) {
  WaitEnd end;
  if (timeout <= 0 && output.fd < 0 && sleepUntilEnded(pid, target)) {
    return end;
  }
  const int childEnds = childEndDescriptor();
  const double started = secondsNow();
  double killAt = 0;  // when SIGKILL goes; 0 while no SIGTERM was sent
  bool killed = false;
  for (;;) {
    double now = secondsNow();
    if (killAt == 0 && (recordedInterrupt() != 0 ||
                        (timeout > 0 && now - started >= timeout))) {
      end.timedOut = recordedInterrupt() == 0;
      kill(target, SIGTERM);
      // After an interrupt in the sleep above, its alarm may already have
      // ended the grace period.
      killAt = interruptGraceOver() ? now : now + kGraceSeconds;
    }
    if (killAt != 0 && !killed && now >= killAt) {
      kill(target, SIGKILL);
      killed = true;
    }
    double wait = -1;
    if (killAt == 0 && timeout > 0) wait = started + timeout - now;
    if (killAt != 0 && !killed) wait = killAt - now;
    const double lookAgain =
        childEnds >= 0 ? kLookAgainSeconds : kLookAgainBlindSeconds;
    if (wait < 0 || wait > lookAgain) wait = lookAgain;
    // A SIGCHLD stays pending until it is read, so an end before the poll
    // is not missed: the poll returns at once.
    struct pollfd fds[3] = {{childEnds, POLLIN, 0},
                            {interruptWakeDescriptor(), POLLIN, 0},
                            {output.fd, POLLIN, 0}};
    int ms = static_cast<int>(wait * 1000) + 1;
    int ready = poll(fds, 3, ms);
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) drainInterruptWake();
    if (ready > 0 && fds[2].revents != 0) {
      output.pass(/*drain=*/false);
      // Its output has ended, and nothing is timed: the end itself wakes
      // the rest of the wait.
      if (output.fd < 0 && timeout <= 0 && killAt == 0 &&
          sleepUntilEnded(pid, target)) {
        break;
      }
    }
    bool ended = false;
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
      // The signal names the child that ended; one that another child's
      // end took the place of is looked for below.
      struct signalfd_siginfo info = {};
      ended = read(childEnds, &info, sizeof info) == sizeof info &&
              info.ssi_signo == SIGCHLD &&
              static_cast<pid_t>(info.ssi_pid) == pid &&
              (info.ssi_code == CLD_EXITED || info.ssi_code == CLD_KILLED ||
               info.ssi_code == CLD_DUMPED);
    }
    if (ended || hasEnded(pid)) break;
    if (ready < 0 && errno != EINTR) {
      // Nothing left to poll on: wait for the end itself.
      siginfo_t info = {};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) !=
                 0 &&
             errno == EINTR) {
      }
      break;
    }
  }
  return end;
}

}  // namespace

uint16_t exitCodeWord(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    return static_cast<uint16_t>(WEXITSTATUS(waitStatus) & 0xFF);
  }
  if (WIFSIGNALED(waitStatus)) {
    int signo = WTERMSIG(waitStatus);
    return static_cast<uint16_t>((signo == SIGINT ? 0x100 : 0x200) |
                                 (signo & 0xFF));
  }
  return 0x200;
}

ProgramResult startNativeProgram(const ProgramStart& start,
                                 const StartLimits& limits,
                                 const OutputRelay* relay) {
  if (start.program.empty()) return notStarted(kErrFileNotFound);
  checkInterrupt();
  char* stack = childStack();
  if (stack == nullptr) return notStarted(kErrAccessDenied);
  if (start.ownSession) becomeSubreaper();

  std::vector<char*> argv;
  argv.reserve(start.args.size() + 2);
  argv.push_back(const_cast<char*>(start.program.c_str()));
  for (const std::string& arg : start.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  std::vector<std::string> candidates = execCandidates(start);
  std::vector<const char*> candidatePointers;
  candidatePointers.reserve(candidates.size() + 1);
  for (const std::string& candidate : candidates) {
    candidatePointers.push_back(candidate.c_str());
  }
  candidatePointers.push_back(nullptr);

  ChildPlan plan;
  plan.argv = argv.data();
  plan.envp = environ;
  std::optional<ConfinedStart> confinement;
  std::string here;  // PELLAX's directory, for a child that changes namespace
  if ((start.confined || start.scanner) && !limits.confineDirectory.empty()) {
    confinement.emplace(start, limits, candidates.front());
    if (!confinement->ok()) return notStarted(kErrAccessDenied);
    plan.envp = confinement->environment();
    plan.rulesetFd = confinement->rulesetFd();
    plan.readsRuled = start.confined;
    plan.hidingNamespace = confinement->hidingNamespace();
    plan.hidingRoot = confinement->hidingRoot();
    if (plan.hidingNamespace >= 0 && start.directory.empty()) {
      char buffer[PATH_MAX];
      if (getcwd(buffer, sizeof buffer) == nullptr) {
        return notStarted(kErrAccessDenied);
      }
      here = buffer;
      plan.directory = here.c_str();
    }
    plan.user = confinement->user();
    plan.group = confinement->group();
  }
  // Unpackers write no file past MAXBYTES, confined by Landlock or not.
  if (start.confined) plan.fileSizeLimit = limits.unpackerFileSizeLimit;
  ProgramGroup* group = start.ownSession ? ProgramGroup::get() : nullptr;
  if (group != nullptr) plan.groupFd = group->joinDescriptor();
  plan.candidates = candidatePointers.data();
  if (!start.directory.empty()) plan.directory = start.directory.c_str();
  if (!start.stdinPath.empty()) plan.stdinPath = start.stdinPath.c_str();
  if (!start.stdoutPath.empty()) {
    plan.stdoutPath = start.stdoutPath.c_str();
    plan.stdoutFlags =
        O_WRONLY | O_CREAT | (start.appendStdout ? O_APPEND : O_TRUNC);
  }
  plan.newSession = start.ownSession;
  if (start.ownSession) {
    plan.nullFd = devNull();
    // Never PELLAX's own input instead: the program could wait on it.
    if (plan.nullFd < 0) return notStarted(kErrAccessDenied);
  }
  plan.resetInterrupts = !interruptHandlersInstalled();
  sigemptyset(&plan.childMask);
  // The pipe's reading end is the parent's alone; both ends are closed on
  // exec, so only the child's standard output (and error) holds the writing
  // end.
  RelayReader output;
  int relayWrite = -1;
  if (relay != nullptr) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return notStarted(kErrAccessDenied);
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    output.fd = ends[0];
    output.relay = relay;
    relayWrite = ends[1];
    plan.relayFd = relayWrite;
  }

  // No signal is blocked across the clone. The only handlers PELLAX
  // installs (interrupts.h) record the signal and wake the wait; run in the
  // child before its exec (on the child's stack, in the memory it shares)
  // they record it for PELLAX, as is right for an interrupt that reached
  // the child, and write errno back as they found it.
  childEndDescriptor();  // SIGCHLD blocked before the first child can end
  pid_t pid;
  {
    static std::mutex oneStartAtATime;
    std::lock_guard<std::mutex> lock(oneStartAtATime);
    pid = clone(childMain, stack + kChildStackSize,
                CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int err = errno;
    if (relayWrite >= 0) close(relayWrite);
    if (confinement) confinement->closeRuleset();
    if (pid < 0) {
      if (output.fd >= 0) close(output.fd);
      return notStarted(startErrorFromErrno(err));
    }
  }

  const pid_t target = start.ownSession ? -pid : pid;
  int status = 0;
  WaitEnd end;
  if (plan.stage == kStageNone) {
    end = waitUntilEnded(pid, target,
                         start.ownSession ? limits.timeoutSeconds : 0, output);
  }
  // The group is killed while the child is still unreaped, so its id cannot
  // have passed to another process.
  if (start.ownSession) kill(target, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (group != nullptr) group->killAll(kGraceSeconds);
  if (start.ownSession) killEveryDescendant(kGraceSeconds);
  if (recordedInterrupt() != 0) cancelInterruptAlarm();
  // Whatever is still in the pipe; a straggler the start does not kill (one
  // started without ownSession) may hold it open, so this takes what is
  // there and does not wait for its end.
  output.pass(/*drain=*/true);
  if (output.fd >= 0) close(output.fd);
  checkInterrupt();
  if (plan.stage != kStageNone) {
    return notStarted(startErrorFromErrno(plan.error));
  }

  ProgramResult result;
  result.started = true;
  result.word = exitCodeWord(status);
  result.timedOut = end.timedOut;
  if (end.timedOut && !WIFSIGNALED(status)) result.word = 0x200 | SIGTERM;
  return result;
}

}  // namespace pellax
