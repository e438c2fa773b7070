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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "dos/env.h"
#include "run/work_directory_guard.h"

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

// Why a run refuses one of its output files.
struct OutputFileRefusal {
  OutputFile file;
  std::string nativePath;  // where its path leads once WORKDIR is current
  std::string what;        // "is a symbolic link, which a run never writes
                           // through"
};

// The refusal of the first output file (LOGFILE, then the report) that,
// as a relative path taken as it reads once WORKDIR is current:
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
// nullopt when neither is refused. A file that does not exist yet passes
// unless its name says one of these. host: the host's files as read for
// this start; nullptr reads them here. Never changes anything; fatal only as
// the Env's lookups are (an interrupt).
std::optional<OutputFileRefusal> hostOutputFileRefusal(
    Env& env, const ProgramSettings& settings, std::string_view settingsPath,
    std::string_view upload, std::string_view reportOption, int jobs,
    const HostGuardFiles* host = nullptr);

// The refusal as the console names it, with the key, the path, its line of
// PELLAX.CFG (settingsPath), where it leads, what it is and the fix:
//   "LOGFILE C:\WORK\L.LOG (line 2 of C:\PELLAX\PELLAX.CFG) [/srv/w/L.LOG]
//    lies in ...; give LOGFILE a file of its own, ..."
// (control bytes shown as "?").
std::string outputFileRefusalText(const OutputFileRefusal& refusal,
                                  std::string_view settingsPath);

// Throws RunEnd(kExitBadSettings), its reason outputFileRefusalText's text
// and "; nothing was done", when hostOutputFileRefusal gives a refusal.
void refuseHostOutputFiles(Env& env, const ProgramSettings& settings,
                           std::string_view settingsPath,
                           std::string_view upload,
                           std::string_view reportOption, int jobs,
                           const HostGuardFiles* host = nullptr);

}  // namespace pellax
