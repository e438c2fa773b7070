/*
 * Keeps a run's score: countVerdict changes the tally as files finish, while walkExitCode and
 * summaryLine only read it, so they reflect the moment they are called. The worked, imported,
 * commented and passedOver counts are printed here but raised elsewhere.
 */
#include "run/run_tally.h"

#include "base/run_end.h"

namespace pellax {
namespace {

std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void countVerdict(RunTally& tally, const FileVerdict& verdict,
                  const std::string& logName) {
  switch (verdict.verdict) {
    case Verdict::kClean:
      ++tally.passed;
      break;
    case Verdict::kUntested:
      ++tally.untested;
      break;
    case Verdict::kDamaged:
      ++tally.damaged;
      break;
    case Verdict::kInfected:
      ++tally.infected;
      break;
    case Verdict::kNotScanned:
      ++tally.notScanned;
      break;
  }
  // An empty firstFailed means no failure yet, so later failures leave the first name in place.
  if (verdict.failed() && tally.firstFailed.empty()) {
    tally.firstFailed = logName;
  }
  // A later, milder verdict must not lower worst: damaged, not scanned, clean still ends in 122.
  tally.worst = graver(tally.worst, verdict.verdict);
}

int walkExitCode(const RunTally& tally) { return exitCodeOf(tally.worst); }

std::string summaryLine(const RunTally& tally, int exitCode) {
  std::string line =
      "PELLAX: " + counted(tally.worked, "file", "files") + " worked: ";
  if (tally.untested > 0) {
    line += std::to_string(tally.untested) + " not tested (NOSCAN), ";
  }
  // A zero passed count is dropped only when untested files stand in for it; a run without files
  // still says "0 passed".
  if (tally.passed > 0 || tally.untested == 0) {
    line += std::to_string(tally.passed) + " passed, ";
  }
  line += std::to_string(tally.damaged) + " damaged, " +
          std::to_string(tally.infected) + " infected" +
          (tally.notScanned > 0
               ? ", " + std::to_string(tally.notScanned) + " not scanned"
               : std::string()) +
          "; " + std::to_string(tally.imported) + " imported, " +
          std::to_string(tally.commented) + " commented; " +
          counted(tally.passedOver, "passed over for its name",
                  "passed over for their names") +
          "; exit code " + std::to_string(exitCode);
  if (!tally.stopReason.empty()) line += "; " + tally.stopReason;
  return line;
}

}  // namespace pellax
