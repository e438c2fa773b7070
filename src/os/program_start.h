// Starting a program and waiting for it: a start of PELLAX's own (clone
// with a shared address space on a stack made once, then exec), with the
// child's containment in the one child path.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.h"
#include "os/write_watch.h"

namespace pellax {

class ConfinedStart;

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
  // gets a private temporary directory, and with landlock a ruleset of its
  // own (confinement.h).
  std::string confineDirectory;
  // The kernel confines with Landlock; without it only the user changes.
  bool landlock = false;
  // PELLAX is root: every unpacker start runs under an ID of its own
  // (unpack_ids.h), and an unpacker with no confineDirectory does not
  // start. The directory it writes is handed to that ID for the start; the
  // archive it reads there is made readable to it alone; after it every
  // process of the ID is killed and the tree beneath taken back
  // (entry_removal.h), before the start gives its result.
  bool unpackUsers = false;
  // Directories hidden from unpackers behind empty file systems, in a
  // mount namespace of their own (the clamd sockets'; root only), each
  // once, in name order.
  std::vector<std::string> hiddenDirectories;
  // The scanner may use TCP (SCANNET YES).
  bool scannerTcp = false;
  // The largest file a confined start may write (RLIMIT_FSIZE, so a write
  // past it ends the program with SIGXFSZ), never above the hard limit
  // PELLAX was given; 0: no limit of PELLAX's own.
  uint64_t unpackerFileSizeLimit = 0;
  // What an unpacker (start.confined) may leave beneath the directories it
  // may write while it runs (write_watch.h); both 0: no watch. For an inner
  // archive's unpacker (confinedToDirectory), what it may add: beneath its
  // own directory and temporary directory when it is confined to them,
  // beyond what lay beneath the confinement directory when it started when
  // it is not.
  WriteBounds unpackerWriteBounds;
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
// A confined start (an unpacker with limits.confineDirectory, the scanner
// with limits.landlock too) gets a private temporary directory (TMPDIR, TMP
// and TEMP name it), made for the start and removed after it without
// following links, and with limits.landlock the confinement of
// confinement.h; with limits.unpackUsers an unpacker also runs under an ID
// of its own, without supplementary groups, with limits.hiddenDirectories
// hidden, and its tree is taken back after it (fatal when that fails:
// "deleting", the entry). A confinement that cannot be set up is a start
// failure (5), never an unconfined start.
//
// An unpacker (start.confined) with limits.unpackerWriteBounds is watched
// while it runs (write_watch.h): once what lies beneath the directories it
// may write passes a bound, its group (and control group) is killed and
// the word is kWriteBytesWord, kWriteEntriesWord or kWriteUnmeasuredWord.
ProgramResult startNativeProgram(const ProgramStart& start,
                                 const StartLimits& limits = {},
                                 const OutputRelay* relay = nullptr);

// Starts the program as startNativeProgram does (its containment, a
// session of its own with ownSession) with stdinFd as its standard input,
// and gives its pid without waiting: it never joins the control group of
// the starts, and is spared by the kill that ends every other start
// (program_tree.h) until stopSparing or its reaping. -1, with the DOS
// error in *startError (2 or 5), when it cannot be started. *kept gets the
// start's confinement (the ID it runs under, its temporary directory): it
// must live as long as the program, since its end takes them back and
// kills every process of the ID.
pid_t startDetachedProgram(const ProgramStart& start, const StartLimits& limits,
                           std::unique_ptr<std::optional<ConfinedStart>>* kept,
                           int stdinFd, int* startError);

// The exit code word of a wait status.
uint16_t exitCodeWord(int waitStatus);

}  // namespace pellax
