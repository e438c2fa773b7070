// pellax --check: what a run would understand of its settings and of the
// host's files, a real try of what a run does with them (the work directory
// written, the log opened or created, the host's files opened as a run
// opens them, the scanner and the ZIP unpacker started), and nothing of
// the host changed.
//
// The check reads everything the way a run reads it, with the run's own
// code, and in the same order: PELLAX.CFG first, then it enters WORKDIR (as
// a run does), so that every later path (LOGFILE, programs, RA, the areas)
// is mapped as in a run. Its sections (sections.h), one file each, print one
// line per thing understood.
//
// A problem is something a run would fail on or get wrong, said with what a
// run then does and the fix; a warning is something the sysop should know,
// said under its line. After the sections come the problems, one line each,
// beginning "problem: ", and a last line with the verdict.
//
// Nothing of the host is changed. The check leaves behind nothing it made:
// the file it writes in the work directory is removed at once; an existing
// log is opened for appending and closed with no byte written; a missing
// log is created as a run creates it and removed again while still empty;
// the database files are opened for reading and writing and closed
// unwritten; the scratch directory is made in $TMPDIR (or /tmp) and removed,
// with all the programs left in it, before the check ends.
#pragma once

#include "dos/env.h"

namespace pellax {

// Runs the check over the real system and gives the exit code: 0 when every
// part holds, kExitBadSettings (99) when there is a problem, 255 when it was
// interrupted.
int runSetupCheck(Env& env);

}  // namespace pellax
