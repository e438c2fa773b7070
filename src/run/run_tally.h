// What a run did with its files: the counts of an area run's summary line
// and, for NOSTOP, the failed files that decide how the run ends.
#pragma once

#include <string>

#include "run/verdict.h"

namespace pellax {

struct RunTally {
  // An area run (argument 1 is AREA): the walk shows its progress and the
  // run ends with the summary line.
  bool areaRun = false;
  int worked = 0;      // files the pipeline took up
  int passed = 0;      // unpacked, scanned clean and logged
  int untested = 0;    // logged with NOSCAN, nothing tested
  int damaged = 0;     // an unpacker failed (120)
  int infected = 0;    // the scanner raised an alarm (121)
  int notScanned = 0;  // the scanner could not judge (122)
  int imported = 0;    // a description went into the file database
  int commented = 0;   // the archive comment was added
  int passedOver = 0;  // left out by the listing for their names
  // The log name of the first file that failed; "" while none.
  std::string firstFailed;
  // The gravest verdict of the files worked so far.
  Verdict worst = Verdict::kClean;
  // Why the run stopped before the end of its walk ("stopped at NEW.ZIP
  // (damaged); 3 files of area 2 not checked", or the line of a failure
  // that ended it); "" for a walk that went to its end.
  std::string stopReason;
};

// Counts one worked file's verdict; logName is the file's name in the log.
// The import and comment counts are the pipeline's own.
void countVerdict(RunTally& tally, const FileVerdict& verdict,
                  const std::string& logName);

// The exit code of a walk that went to its end: 121 when any file was
// infected, else 122 when any could not be scanned, else 120 when any was
// damaged, else 0.
int walkExitCode(const RunTally& tally);

// The summary line of an area run that ends with exitCode, such as
//   "PELLAX: 12 files worked: 9 passed, 1 damaged, 1 infected; 3 imported,
//    2 commented; 1 passed over for its name; exit code 121"
// (one line). With NOSCAN files the passed count gives way to "N not tested
// (NOSCAN)". A run that stopped has its stop reason after the exit code
// ("...; exit code 120; stopped at ...").
std::string summaryLine(const RunTally& tally, int exitCode);

}  // namespace pellax
