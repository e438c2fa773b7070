// One run of PELLAX: the session values, start-up, the end of a run and the
// end-of-session handler.
//
// The walk gives the exit code of a run that went through its files (the
// files' verdicts decide it); a failed file operation anywhere, a program
// that cannot be started and an interrupt end the run early as a RunEnd
// thrown through the pipeline. runPellax catches it (and any other
// exception) and runs the end-of-session handler exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comment/archive_comment.h"
#include "config/command_line.h"
#include "config/host_config.h"
#include "config/settings.h"
#include "dos/env.h"
#include "log/activity_log.h"
#include "log/file_report.h"
#include "log/log_line.h"
#include "run/run_tally.h"
#include "tools/archive_listing.h"

namespace pellax {

// The run's mode, fixed by the mode selection of the area walk.
struct RunMode {
  std::string modeWord;  // nameExt of argument 1, upper-cased; "AREA" selects
                         // the area form
  bool allAreas = false;
  uint16_t currentArea = 0;   // the files.ra record being worked, from 1
  std::string searchPattern;  // at most 79 characters
};

// The names of the file in work.
struct CurrentFile {
  std::string fullPath;   // area path, "\" and the found name; 79 characters
  std::string nameExt;    // the found name
  std::string directory;  // the area path
  std::string extension;
  std::string logName;  // the name in the log, the import and the error line
};

// Everything a run holds, one of each, alive for the whole run.
struct Session {
  Session(Env& runEnv, CommandLine runCommandLine)
      : env(runEnv),
        commandLine(std::move(runCommandLine)),
        log(runEnv),
        report(runEnv) {}

  Env& env;
  const CommandLine commandLine;
  // Argument 1's first 79 characters made absolute at start-up, so that it
  // names the file it names in the directory PELLAX was started in; "" in
  // the area form.
  std::string upload;
  ProgramSettings settings;
  // WORKDIR's native path, as the run found it once it had entered it.
  std::string nativeWorkDir;
  ActivityLog log;
  // The per-file report (REPORT, or --report, which wins), with the run's
  // id on every line; the entry of the file under way, which the pipeline
  // fills as it goes and writes with the file's log line.
  FileReport report;
  std::string reportOption;  // --report's path; "" for none
  std::string runId;
  ReportEntry fileEntry;
  bool fileUnderWay = false;
  int64_t fileStartMs = 0;
  RunMode runMode;
  CurrentFile currentFile;
  // The run-wide values of the record line; the pipeline sets the per-file
  // ones for every file.
  FileOutcome outcome;
  // What the walk did with its files: the summary of an area run, and how a
  // NOSTOP walk ends.
  RunTally tally;
  // The settings file, spared by the emptying of the work directory when the
  // work directory holds it.
  FileIdentity settingsIdentity;
  // The lock on the work directory, from before the start-up emptying to the
  // end of the handler: one run at a time per work directory. Nothing is
  // ever deleted there while it is not held.
  std::unique_ptr<Lock> workDirectoryLock;
  // The work directory, held from the moment start-up entered it: every
  // sweep, listing and emptying of the run goes through this one descriptor.
  std::unique_ptr<HeldDirectory> workDirectory;
  // config.ra and the COMMENT lines of PELLAX.CFG as last read: each is
  // looked at for every file worked, and read again only when it may have
  // changed.
  HostRecordCache hostRecord;
  CommentLinesCache commentLines;
  // What config.ra says for the file being worked, filled anew for every
  // file and kept for the run so that no file allocates its own (inner
  // archives take their commands from its record: nested_unpack.h).
  std::unique_ptr<HostConfiguration> fileHost =
      std::make_unique<HostConfiguration>();
  // The lister of archives' entries (entry_accounting.h), made at its first
  // use and kept for the run (a test may put a fake one here first).
  std::unique_ptr<ArchiveLister> lister;
  bool handlerRegistered = false;
  // JOBS: how many files an area run works at once (1: one at a time, in
  // this process), and the work directories of workers 2 and up
  // (parallel_walk.h).
  int jobs = 1;
  std::vector<std::string> workerDirectories;
  // In a worker: called when the file under way has passed its test (its
  // unpack and scan), before its comment and import; empty elsewhere.
  std::function<void()> fileTested;
};

// Start-up: registers the handler, loads PELLAX.CFG, refuses a missing
// WORKDIR or LOGFILE, makes the upload absolute, refuses a work directory
// whose emptying would hurt the host (refuseHostWorkDirectory), enters the
// work directory and locks it (waiting, with one console line, while another
// run holds it), admits it (admitWorkDirectory: one that holds files no run
// put there is refused with 99 and left as it is), opens the log (waiting
// for another program's lock on it at most TIMEOUT seconds, 60 without) and
// empties the work directory of whatever an earlier run left. Fatal on failure;
// a failure to enter the work directory or to open the log names the line of
// PELLAX.CFG it comes from.
void startSession(Session& session);

// The end-of-session handler: unregisters itself, empties the work directory
// when this run holds its lock and it is still the current directory,
// returns to the home directory (PELLAX), writes the closing block and then
// releases the work directory. Gives the exit code the process ends with:
// exitCode, or the number of a failure inside the handler. The log is closed
// in every case.
int endOfSessionHandler(Session& session, int exitCode);

// True when the file can be opened for reading. Never fatal.
bool fileExists(Session& session, std::string_view path);

// Removes everything in the work directory (the current directory, through
// the held descriptor once there is one) except the open log and the
// settings file. Fatal.
void emptyWorkDirectory(Session& session);

// The whole run: start-up, the walk over the areas and the handler. Gives
// the process exit code; writes the console report of a failure. Never
// throws: an exception that is not a RunEnd ends the run with 162 (device
// error) through the handler.
// reportPath: --report's path ("" for none, "-" for standard output).
// jobs: the --jobs value of the command line, 0 when there is none (JOBS
// of PELLAX.CFG then counts).
int runPellax(Env& env, CommandLine commandLine, std::string reportPath = "",
              int jobs = 0);

// Writes the report line of the file under way, if any, with the verdict
// word and exit code given, and ends it. Fatal as the report's write is.
void reportFile(Session& session, std::string_view verdict, int exitCode);

}  // namespace pellax
