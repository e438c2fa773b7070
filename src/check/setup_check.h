// pellax --check: what a run would understand of its settings and of the
// host's files, and a real try of the scanner and of the ZIP unpacker, with
// nothing of the host changed.
//
// The check reads everything the way a run reads it and in the same order:
// PELLAX.CFG first, then it enters WORKDIR (as a run does), so that every
// later path (LOGFILE, programs, RA, the areas) is mapped as in a run. Its
// sections, one function each, print one line per thing understood:
//
//   drives    every PELLAX_DRIVE_<letter>: its root and whether it exists
//   settings  PELLAX.CFG's path, then each key: its value, its Linux path
//             where it is a path, and whether that exists; a WORKDIR that
//             refuseHostWorkDirectory refuses is a problem; for clamd: the
//             socket; SCANUPLOAD, TIMEOUT (which then holds the tries below
//             as it holds a run's programs) and whether unpackers will be
//             confined (CONFINE REQUIRED where they cannot be: a problem)
//   comments  the interpreter (COMSPEC) and each COMMENT line's program
//   host      config.ra: the file base and the ten archiver entries, each
//             with its program found or not and archiverEntryFindings
//   areas     files.ra: each area's directory and its database files
//   scanner   through the run's scan step (runScanner), each try in a
//             directory of its own standing for the work directory, with an
//             upload beside it: a harmless file must give exit code 0; the
//             EICAR test file, the same in a subdirectory (where unpackers
//             put things) and, unless SCANUPLOAD NO, the same as the upload
//             itself must give another; each file written just before its
//             scan and removed right after
//   unpacker  in a scratch directory: a stored ZIP that PELLAX makes is
//             unpacked with the archiver entry that lists ZIP, if there is
//             one, confined to its directory as a run's unpackers are; its
//             file must come out whole
//
// A problem is something a run would fail on or get wrong; a warning is
// something the sysop should know, said under its line. After the sections
// come the problems, one line each, beginning "problem: ", and a last line
// with the verdict.
//
// Nothing of the host is written: an existing log is opened for appending
// and closed with no byte written (to show a run may write it); the scratch
// directory is made in $TMPDIR (or /tmp) and removed, with all the programs
// left in it, before the check ends.
#pragma once

#include <string>
#include <vector>

#include "config/host_records.h"
#include "platform/env.h"

namespace pellax {

struct CheckFinding {
  enum class Kind { kWarning, kProblem };
  Kind kind = Kind::kWarning;
  std::string text;
  bool operator==(const CheckFinding&) const = default;
};

// What archiver entry k (1..10) of the record gives that needs no look at the
// system, in this order:
// - problem: the "@" is neither last nor followed by two blanks (or by one
//   blank that ends the command), so the archive's name runs into what
//   follows it (the text shows the command built for C:\UP\NEW.ZIP);
// - warning: the extension never matches (lower case, a dot, a blank, more
//   than three characters);
// - warning: the same extension as an earlier entry, which wins;
// - warning: a command but no extension (only files without one use it);
// - warning: entry 10 has a command: every type that no entry lists goes to
//   it;
// - warning: a command without a blank (no program runs);
// - warning: a command without "@" (the name goes in front of the options).
// An empty entry gives nothing.
std::vector<CheckFinding> archiverEntryFindings(const HostConfigRecord& record,
                                                int k);

// The 68 bytes of the EICAR test file, put together at run time: the
// program's own bytes never hold them, so no scanner flags PELLAX itself.
std::string eicarTestFile();

// Runs the check over the real system and gives the exit code: 0 when every
// part holds, kExitBadSettings (99) when there is a problem, 255 when it was
// interrupted.
int runSetupCheck(Env& env);

}  // namespace pellax
