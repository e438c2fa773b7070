/*
 * Runs another program to its end and sums up the outcome in one ProgramResult. The path is
 * checked first, then signal settings, redirections and argv are prepared, the child is spawned,
 * and its pid is published through setRunningChild while the wait lasts. Failures up to the spawn
 * come back as startError, while an interrupt recorded by the end of the wait leaves as a RunEnd
 * instead of a result.
 */
#include "platform/program_start.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_error.h"
#include "platform/interrupts.h"
#include "platform/run_end.h"

extern char** environ;

namespace pellax {
namespace {

// A path that is too long or loops through links counts as not found, because it leads to no file.
// Every other errno, ENOEXEC for example, gives access denied.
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

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  // A copy would destroy the same attributes and actions twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

// The high byte tells how the child ended and the low byte holds its exit code or signal number:
// SIGINT (2) gives 0x102, SIGKILL (9) gives 0x209.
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

ProgramResult startNativeProgram(const ProgramStart& start) {
  if (start.program.empty()) return notStarted(kErrFileNotFound);
  // A bare name to be searched for is left to posix_spawnp, since no single file is known yet.
  if (!start.searchPath || start.program.find('/') != std::string::npos) {
    // Exec refuses a directory or a device too, but says so no better.
    struct stat info;
    if (stat(start.program.c_str(), &info) != 0) {
      return notStarted(startErrorFromErrno(errno));
    }
    if (!S_ISREG(info.st_mode)) return notStarted(kErrAccessDenied);
  }

  SpawnSetup setup;
  sigset_t signals;
  sigemptyset(&signals);
  // An ignored signal stays ignored across exec, so these four go back to their default action in
  // the child.
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    sigaddset(&signals, signo);
  }
  posix_spawnattr_setsigdefault(&setup.attr_, &signals);
  // The same set, emptied again, now serves as the mask: the child starts with no signal blocked.
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&setup.attr_, &signals);
  posix_spawnattr_setflags(&setup.attr_,
                           POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // File actions run in the order they are added, so relative redirection paths below are resolved
  // in this directory.
  if (!start.directory.empty()) {
    posix_spawn_file_actions_addchdir_np(&setup.actions_,
                                         start.directory.c_str());
  }
  if (!start.stdinPath.empty()) {
    posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO,
                                     start.stdinPath.c_str(), O_RDONLY, 0);
  }
  if (!start.stdoutPath.empty()) {
    int flags = O_WRONLY | O_CREAT | (start.appendStdout ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&setup.actions_, STDOUT_FILENO,
                                     start.stdoutPath.c_str(), flags, 0666);
  }

  std::vector<char*> argv;
  // Two slots more than args: the program name in front and the closing null pointer.
  argv.reserve(start.args.size() + 2);
  argv.push_back(const_cast<char*>(start.program.c_str()));
  for (const std::string& arg : start.args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  // Both calls return the error number instead of setting errno.
  int err = start.searchPath
                ? posix_spawnp(&pid, start.program.c_str(), &setup.actions_,
                               &setup.attr_, argv.data(), environ)
                : posix_spawn(&pid, start.program.c_str(), &setup.actions_,
                              &setup.attr_, argv.data(), environ);
  if (err != 0) return notStarted(startErrorFromErrno(err));

  setRunningChild(pid);
  int status = 0;
  pid_t waited;
  // A signal handler can cut the wait short with EINTR; waiting again makes sure the child is
  // reaped.
  do {
    waited = waitpid(pid, &status, 0);
  } while (waited < 0 && errno == EINTR);
  setRunningChild(0);
  if (recordedInterrupt() != 0) {
    throw RunEnd(kExitInterrupted, "PELLAX: interrupted");
  }
  ProgramResult result;
  result.started = true;
  // A failed wait leaves no usable status, so it gives the same word as an unrecognised one.
  result.word = waited == pid ? exitCodeWord(status) : 0x200;
  return result;
}

}  // namespace pellax
