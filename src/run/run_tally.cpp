#include "run/run_tally.h"

#include "base/run_end.h"

namespace pellax {
namespace {

std::string counted(int n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

int walkExitCode(const RunTally& tally) {
  if (tally.infected > 0) return kExitVirus;
  if (tally.damaged > 0) return kExitDamaged;
  return kExitNormal;
}

std::string summaryLine(const RunTally& tally, int exitCode) {
  std::string line =
      "PELLAX: " + counted(tally.worked, "file", "files") + " worked: ";
  if (tally.untested > 0) {
    line += std::to_string(tally.untested) + " not tested (NOSCAN), ";
  }
  if (tally.passed > 0 || tally.untested == 0) {
    line += std::to_string(tally.passed) + " passed, ";
  }
  line += std::to_string(tally.damaged) + " damaged, " +
          std::to_string(tally.infected) + " infected; " +
          std::to_string(tally.imported) + " imported, " +
          std::to_string(tally.commented) + " commented; " +
          counted(tally.passedOver, "passed over for its name",
                  "passed over for their names") +
          "; exit code " + std::to_string(exitCode);
  return line;
}

}  // namespace pellax
