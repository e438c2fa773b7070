// The refusal of an activity log or a report that would write over what is
// not PELLAX's to write.
//
// LOGFILE and the report (REPORT, or --report FILE) are appended to, and
// created when missing. One wrong line would so append PELLAX's lines to the
// host's config.ra or file database, to PELLAX.CFG, to an upload, or drop a
// file into a work directory that the next upload is judged with; this check
// runs at start-up, before the log is opened and before anything is done.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "dos/env.h"

namespace pellax {

// One file a run appends to, as the console names it.
struct OutputFile {
  std::string key;   // "LOGFILE", "REPORT" or "--report"
  std::string path;  // as written ("" or "-": none, not looked at)
  size_t line = 0;   // its line in PELLAX.CFG; 0 for the command line
};

// The run's output files: LOGFILE, and the report (--report's file, given
// as reportOption, when set; else REPORT).
std::vector<OutputFile> outputFilesOf(const ProgramSettings& settings,
                                      std::string_view reportOption);

// Throws RunEnd(kExitBadSettings) with a console line that names the key,
// the path, what it is and the fix, when an output file (a relative path
// taken as it reads once WORKDIR is current):
//   - is a symbolic link (never written through), or a regular file with
//     more than one name (a hard link may be any of the files below by
//     another name); anything else but a regular file the open refuses (5);
//   - is, as written (case ignored), through a link or by identity, config.ra
//     or files.ra (RA), a database file FDB<n>.HDR, .IDX or .TXT in the file
//     base of config.ra, PELLAX.CFG (settingsPath), the record of used work
//     directories (PELLAX.WRK), the upload (upload; "" in area runs) or the
//     other output file;
//   - lies in the directory of a file area of files.ra;
//   - lies in, or beneath, the work directory or the directory of a JOBS
//     worker (2 to jobs, or to the JOBS of PELLAX.CFG when that is more),
//     by identity or as written.
// A file that does not exist yet passes unless its name says one of these.
// Never changes anything.
void refuseHostOutputFiles(Env& env, const ProgramSettings& settings,
                           std::string_view settingsPath,
                           std::string_view upload,
                           std::string_view reportOption, int jobs);

}  // namespace pellax
