// The child of a start (program_start.cpp): what it is given, and the steps
// it takes between the clone and the exec.
#pragma once

#include <signal.h>

#include <cstdint>

namespace pellax {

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
  uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE, at most the hard limit
                               // inherited, and fallocate refused; 0: left
                               // as it is
  sigset_t childMask;
  volatile int error = 0;
  volatile int stage = kStageNone;
};

// The child's body, for clone with arg a ChildPlan: sets itself up as the
// plan says and execs the first candidate that runs. Never returns: on a
// failure it writes the stage and errno into the plan and _exits 127. Only
// async-signal-safe calls, on the start's own stack, uninstrumented.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* arg);

}  // namespace pellax
