#include "os/program_start.h"

#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "os/confined_start.h"
#include "os/interrupts.h"
#include "os/native_paths.h"
#include "os/program_child.h"
#include "os/program_tree.h"
#include "os/program_wait.h"
#include "os/relay_pipe.h"

static_assert(SIGXFSZ == 25, "kFileSizeLimitWord names SIGXFSZ as 25");

extern char** environ;

namespace pellax {
namespace {

// The child's stack: made once, used by one start at a time (the parent
// waits, suspended, until the child has replaced itself or ended).
constexpr size_t kChildStackSize = 256 * 1024;

int startErrorFromErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kProgramNotFound;
    default:
      return kProgramNotStartable;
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
      std::string here = currentDirectory();
      if (!here.empty()) program = here + "/" + program;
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

// What the child's exec needs, kept alive until the child has exec'd.
struct ExecArguments {
  explicit ExecArguments(const ProgramStart& start)
      : candidates(execCandidates(start)) {
    argv.reserve(start.args.size() + 2);
    argv.push_back(const_cast<char*>(start.program.c_str()));
    for (const std::string& arg : start.args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    candidatePointers.reserve(candidates.size() + 1);
    for (const std::string& candidate : candidates) {
      candidatePointers.push_back(candidate.c_str());
    }
    candidatePointers.push_back(nullptr);
  }

  std::vector<char*> argv;
  std::vector<std::string> candidates;
  std::vector<const char*> candidatePointers;
};

// The containment of a confined start (confined or scanner, with a
// confinement directory) put into the plan: its environment, ruleset,
// namespace and user. *confinement holds what the plan refers to, and
// *here PELLAX's directory for a child that changes namespace without a
// directory of its own. False when the confinement cannot be set up.
bool planConfinement(const ProgramStart& start, const StartLimits& limits,
                     const ExecArguments& exec,
                     std::optional<ConfinedStart>* confinement,
                     std::string* here, ChildPlan* plan) {
  const bool prepared = !limits.confineDirectory.empty();
  const bool unpacker =
      start.confined && prepared && (limits.landlock || limits.unpackUsers);
  const bool scanner = start.scanner && prepared && limits.landlock;
  // As root an unpacker never runs as root.
  if (start.confined && limits.unpackUsers && !prepared) return false;
  if (!unpacker && !scanner) return true;
  confinement->emplace(start, limits, exec.candidates.front());
  ConfinedStart& confined = **confinement;
  if (!confined.ok()) return false;
  plan->envp = confined.environment();
  plan->rulesetFd = confined.rulesetFd();
  plan->readsRuled = start.confined && plan->rulesetFd >= 0;
  plan->hidingNamespace = confined.hidingNamespace();
  plan->hidingRoot = confined.hidingRoot();
  if (plan->hidingNamespace >= 0 && start.directory.empty()) {
    *here = currentDirectory();
    if (here->empty()) return false;
    plan->directory = here->c_str();
  }
  plan->user = confined.user();
  plan->group = confined.group();
  return true;
}

// The rest of the child's plan: its directory, redirections, session,
// group and signals. False when /dev/null, which a program of its own
// session gets as its input, cannot be opened.
bool planChild(const ProgramStart& start, const StartLimits& limits,
               ProgramGroup* group, ChildPlan* plan) {
  // Unpackers write no file past MAXBYTES, confined by Landlock or not.
  if (start.confined) plan->fileSizeLimit = limits.unpackerFileSizeLimit;
  if (group != nullptr) plan->groupFd = group->joinDescriptor();
  if (!start.directory.empty()) plan->directory = start.directory.c_str();
  if (!start.stdinPath.empty()) plan->stdinPath = start.stdinPath.c_str();
  if (!start.stdoutPath.empty()) {
    plan->stdoutPath = start.stdoutPath.c_str();
    plan->stdoutFlags =
        O_WRONLY | O_CREAT | (start.appendStdout ? O_APPEND : O_TRUNC);
  }
  plan->newSession = start.ownSession;
  if (start.ownSession) {
    plan->nullFd = devNull();
    // Never PELLAX's own input instead: the program could wait on it.
    if (plan->nullFd < 0) return false;
  }
  plan->resetInterrupts = !interruptHandlersInstalled();
  sigemptyset(&plan->childMask);
  return true;
}

// Clones the child that runs the plan, one start at a time, and closes the
// parent's copies of what only the child needs (the relay pipe's writing
// end, the ruleset). The child's pid, or -1 with errno set.
pid_t cloneChild(char* stack, ChildPlan* plan, int relayWrite,
                 std::optional<ConfinedStart>& confinement) {
  // No signal is blocked across the clone. The only handlers PELLAX
  // installs (interrupts.h) record the signal and wake the wait; run in the
  // child before its exec (on the child's stack, in the memory it shares)
  // they record it for PELLAX, as is right for an interrupt that reached
  // the child, and write errno back as they found it.
  childEndDescriptor();  // SIGCHLD blocked before the first child can end
  static std::mutex oneStartAtATime;
  std::lock_guard<std::mutex> lock(oneStartAtATime);
  pid_t pid = clone(childMain, stack + kChildStackSize,
                    CLONE_VM | CLONE_VFORK | SIGCHLD, plan);
  int err = errno;
  if (relayWrite >= 0) close(relayWrite);
  if (confinement) confinement->closeRuleset();
  errno = err;
  return pid;
}

// Waits for the started child, reaps it and ends whatever it left behind,
// takes the rest of its output, and gives the start's result. Throws
// RunEnd(255) for an interrupt.
ProgramResult finishChild(const ProgramStart& start, const StartLimits& limits,
                          pid_t pid, const ChildPlan& plan, ProgramGroup* group,
                          RelayReader& output, WriteWatch* watch) {
  const pid_t target = start.ownSession ? -pid : pid;
  int status = 0;
  WaitEnd end;
  if (plan.stage == kStageNone) {
    end = waitUntilEnded(pid, target,
                         start.ownSession ? limits.timeoutSeconds : 0, output,
                         watch);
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
  switch (end.stopped) {
    case WatchStop::kNone:
      break;
    case WatchStop::kBytes:
      result.word = kWriteBytesWord;
      break;
    case WatchStop::kEntries:
      result.word = kWriteEntriesWord;
      break;
    case WatchStop::kUnreadable:
      result.word = kWriteUnmeasuredWord;
      break;
  }
  return result;
}

// The watch of an unpacker's writing, when the limits bound it: over the
// confinement directory (PELLAX's current one, the work directory, when
// unconfined) and the start's temporary directory.
std::optional<WriteWatch> watchFor(
    const ProgramStart& start, const StartLimits& limits,
    const std::optional<ConfinedStart>& confinement) {
  const WriteBounds& bounds = limits.unpackerWriteBounds;
  if (!start.confined || (bounds.bytes == 0 && bounds.entries == 0)) {
    return std::nullopt;
  }
  std::vector<std::string> roots = {limits.confineDirectory.empty()
                                        ? std::string(".")
                                        : limits.confineDirectory};
  if (confinement) roots.push_back(confinement->temporaryDirectory());
  return std::optional<WriteWatch>(std::in_place, bounds, roots);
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
  if (start.program.empty()) return notStarted(kProgramNotFound);
  checkInterrupt();
  char* stack = childStack();
  if (stack == nullptr) return notStarted(kProgramNotStartable);
  if (start.ownSession) becomeSubreaper();

  ExecArguments exec(start);
  ChildPlan plan;
  plan.argv = exec.argv.data();
  plan.envp = environ;
  plan.candidates = exec.candidatePointers.data();
  std::optional<ConfinedStart> confinement;
  std::string here;
  if (!planConfinement(start, limits, exec, &confinement, &here, &plan)) {
    return notStarted(kProgramNotStartable);
  }
  ProgramGroup* group = start.ownSession ? ProgramGroup::get() : nullptr;
  if (!planChild(start, limits, group, &plan)) {
    return notStarted(kProgramNotStartable);
  }
  RelayReader output;
  int relayWrite = -1;
  if (relay != nullptr) {
    if (!openRelayPipe(relay, &output, &relayWrite)) {
      return notStarted(kProgramNotStartable);
    }
    plan.relayFd = relayWrite;
  }
  std::optional<WriteWatch> watch = watchFor(start, limits, confinement);
  pid_t pid = cloneChild(stack, &plan, relayWrite, confinement);
  if (pid < 0) {
    int err = errno;
    if (output.fd >= 0) close(output.fd);
    return notStarted(startErrorFromErrno(err));
  }
  ProgramResult result = finishChild(start, limits, pid, plan, group, output,
                                     watch ? &*watch : nullptr);
  if (confinement) confinement->takeBack();
  return result;
}

pid_t startDetachedProgram(const ProgramStart& start, const StartLimits& limits,
                           std::unique_ptr<std::optional<ConfinedStart>>* kept,
                           int stdinFd, int* startError) {
  *startError = kProgramNotStartable;
  if (start.program.empty()) {
    *startError = kProgramNotFound;
    return -1;
  }
  checkInterrupt();
  char* stack = childStack();
  if (stack == nullptr) return -1;
  if (start.ownSession) becomeSubreaper();
  ExecArguments exec(start);
  ChildPlan plan;
  plan.argv = exec.argv.data();
  plan.envp = environ;
  plan.candidates = exec.candidatePointers.data();
  auto held = std::make_unique<std::optional<ConfinedStart>>();
  std::optional<ConfinedStart>& confinement = *held;
  std::string here;
  if (!planConfinement(start, limits, exec, &confinement, &here, &plan) ||
      !planChild(start, limits, nullptr, &plan)) {
    return -1;
  }
  plan.nullFd = stdinFd;
  pid_t pid = cloneChild(stack, &plan, -1, confinement);
  if (pid < 0) {
    *startError = startErrorFromErrno(errno);
    return -1;
  }
  if (plan.stage != kStageNone) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    *startError = startErrorFromErrno(plan.error);
    return -1;
  }
  spareFromKilling(pid);
  *startError = 0;
  *kept = std::move(held);
  return pid;
}

}  // namespace pellax
