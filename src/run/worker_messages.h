// JOBS: the words a worker sends PELLAX over its channel, and their text.
//
// PELLAX sends a worker the index of a file in the walk's listing, one at a
// time. A worker says "R" once its work directory is taken, "T index" when
// the file in hand has passed its test, and then its word on the file: done
// with its verdict and counts ("D ..."), or the RunEnd that ended it
// ("E ...").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "run/run_tally.h"
#include "run/verdict.h"

namespace pellax {

// A worker's word that its work directory is taken; no file is handed out
// before every worker has said it, so a directory refused ends the run before
// any file is worked.
inline constexpr std::string_view kWorkerReady = "R";
// A worker's word that the file in hand passed its test ("T index").
inline constexpr std::string_view kWorkerTested = "T";

// A worker's word on one file: done with its verdict and counts, or a RunEnd.
struct WorkerReport {
  bool ended = false;  // a RunEnd, not a verdict
  size_t index = 0;    // with ended: the file in hand plus one, 0 for none
  FileVerdict verdict;
  RunTally counts;  // with ended: only worked
  int exitCode = 0;
  std::string reason;  // RunEnd::reason() of an end
};

// The word that the file at index is done with verdict; t: its counts.
std::string encodeDone(size_t index, const FileVerdict& verdict,
                       const RunTally& t);

// The word of a RunEnd. onFile: the index of the file in hand plus one, 0
// for none (the worker's own start-up); worked: 1 when processFile had taken
// the file up.
std::string encodeEnded(size_t onFile, int worked, int exitCode,
                        const std::string& reason);

// The report a "D" or "E" word gives; nullopt for text that is neither
// whole (a cut or garbled word).
std::optional<WorkerReport> decodeWorkerReport(const std::string& message);

// Adds the counts of a worker's file to the walk's tally.
void addCounts(RunTally& tally, const RunTally& counts);

}  // namespace pellax
