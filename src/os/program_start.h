// Starting a program and waiting for it: a start of PELLAX's own (clone
// with a shared address space on a stack made once, then exec), with the
// child's containment in the one child path.
#pragma once

#include <functional>
#include <string_view>

#include "os/env.h"

namespace pellax {

// How long a program gets to end after SIGTERM (an interrupt of PELLAX or
// its time-out) before its group gets SIGKILL.
inline constexpr int kGraceSeconds = 3;

// The run-wide limits a start applies, held by the Env.
struct StartLimits {
  // A program with its own session still running after this many seconds
  // gets SIGTERM, then SIGKILL after the grace period. 0: no time-out.
  int timeoutSeconds = 0;
  // The confinement ruleset (confinement.h) for confined starts; -1: none,
  // so they run unconfined.
  int rulesetFd = -1;
  // The largest file a confined start may write (RLIMIT_FSIZE, so a write
  // past it ends the program with SIGXFSZ); 0: no limit of PELLAX's own.
  uint64_t unpackerFileSizeLimit = 0;
};

// Where a start's output goes when PELLAX passes it on itself (to keep a
// progress line of its own below it).
struct OutputRelay {
  std::function<void(std::string_view)> pass;
  bool standardErrorToo = false;
};

// Starts the program (never through a shell) with the process's
// environment and the start's redirections, directory and containment
// (see ProgramStart), waits for it, and gives its exit code word.
//
// A program that cannot be started gives started false and startError 2
// (it does not exist, or a path or redirection file on the way is missing)
// or 5 (anything else: not a regular file, not executable, not a program,
// a redirection file that cannot be opened, a confinement the kernel
// refuses). The start itself finds this out: nothing is looked at first.
//
// An interrupt recorded by the handlers before the start throws
// RunEnd(255) and starts nothing; one that arrives while the program runs
// sends SIGTERM to it (its group with ownSession), SIGKILL after
// kGraceSeconds, and throws RunEnd(255) once it has ended.
//
// With ownSession, once the program has ended every process left in its
// group gets SIGKILL, and every other process left below PELLAX (PELLAX is
// their subreaper: stragglers that made a session of their own) is killed
// and reaped before the start gives its result. PELLAX starts no other
// children, so this leaves it with none.
//
// With relay (and no stdoutPath), the program's standard output, and with
// relay->standardErrorToo its standard error, is a pipe instead of PELLAX's
// own: every byte that comes through it is handed to relay->pass, in order,
// while the program runs and after it has ended, up to the pipe's end (or,
// when a process that the start does not kill still holds the pipe, up to
// what is there once the program has ended).
ProgramResult startNativeProgram(const ProgramStart& start,
                                 const StartLimits& limits = {},
                                 const OutputRelay* relay = nullptr);

// The exit code word of a wait status.
uint16_t exitCodeWord(int waitStatus);

}  // namespace pellax
