// Starting a program and waiting for it: a start of PELLAX's own (clone
// with a shared address space on a stack made once, then exec), with the
// child's containment in the one child path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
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
  // The directory confined starts are confined to (native; the work
  // directory); empty: none, so they run unconfined. Each confined start
  // gets a ruleset of its own (confinement.h) and a private temporary
  // directory.
  std::string confineDirectory;
  // The user and group unpackers run as (RUNAS, when PELLAX is root); -1:
  // PELLAX's own. The confinement directory (and a start's own directory)
  // is handed to that user for the start and given back after it.
  int runAsUser = -1;
  int runAsGroup = -1;
  // A directory hidden from unpackers behind an empty file system, in a
  // mount namespace of their own (the clamd: socket's; root only); empty:
  // none.
  std::string hiddenDirectory;
  // The scanner may use TCP (SCANNET YES).
  bool scannerTcp = false;
  // The largest file a confined start may write (RLIMIT_FSIZE, so a write
  // past it ends the program with SIGXFSZ); 0: no limit of PELLAX's own.
  uint64_t unpackerFileSizeLimit = 0;
};

// Where a start's output goes: PELLAX reads it and passes it on itself, so
// that no program writes to PELLAX's own console (or any other descriptor
// PELLAX holds).
struct OutputRelay {
  std::function<void(std::string_view)> pass;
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
// With relay, the program's standard error, and its standard output unless
// stdoutPath, is a pipe instead of PELLAX's own: every byte that comes
// through it is handed to relay->pass, in order, while the program runs and
// after it has ended, up to the pipe's end (or, when a process that the
// start does not kill still holds the pipe, up to what is there once the
// program has ended). Every other descriptor is closed before the program
// starts: it holds standard input, output and error only.
//
// With ownSession, the program and all it starts run in a control group of
// PELLAX's own where the system lets PELLAX make one (cgroup v2): once the
// program has ended or been ended, the group is killed whole, so nothing it
// forked outlives the start. Without one, every process left below PELLAX
// is killed in a loop until none is left, for at most the grace period.
//
// A confined start (confined or scanner, with limits.confineDirectory) gets
// a private temporary directory (TMPDIR, TMP and TEMP name it), made for the
// start and removed after it without following links, and the confinement
// of confinement.h; an unpacker also runs as limits.runAsUser, without
// supplementary groups, and with limits.hiddenDirectory hidden. A
// confinement that cannot be set up is a start failure (5), never an
// unconfined start.
ProgramResult startNativeProgram(const ProgramStart& start,
                                 const StartLimits& limits = {},
                                 const OutputRelay* relay = nullptr);

// The exit code word of a wait status.
uint16_t exitCodeWord(int waitStatus);

}  // namespace pellax
