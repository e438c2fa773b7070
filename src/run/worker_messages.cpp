/*
 * Puts a worker's result for one file into text and reads it back. Fields are separated by spaces
 * and carry no names, so the encoders and the decoder must keep the same order. Only an end's
 * reason is free text, and it comes last, after a line break.
 */
#include "run/worker_messages.h"

#include <sstream>

namespace pellax {

std::string encodeDone(size_t index, const FileVerdict& verdict,
                       const RunTally& t) {
  std::ostringstream out;
  out << "D " << index << ' ' << static_cast<int>(verdict.verdict) << ' '
      << verdict.word << ' ' << t.worked << ' ' << t.passed << ' ' << t.untested
      << ' ' << t.damaged << ' ' << t.infected << ' ' << t.notScanned << ' '
      << t.imported << ' ' << t.commented;
  return out.str();
}

std::string encodeEnded(size_t onFile, int worked, int exitCode,
                        const std::string& reason) {
  return "E " + std::to_string(onFile) + ' ' + std::to_string(worked) + ' ' +
         std::to_string(exitCode) + '\n' + reason;
}

std::optional<WorkerReport> decodeWorkerReport(const std::string& message) {
  std::istringstream in(message);
  char kind = 0;
  WorkerReport r;
  in >> kind >> r.index;
  if (kind == 'E') {
    r.ended = true;
    in >> r.counts.worked >> r.exitCode;
    // Only the first line break divides, so a reason with line breaks of its own comes back whole.
    size_t line = message.find('\n');
    if (line != std::string::npos) r.reason = message.substr(line + 1);
    return in ? std::optional(r) : std::nullopt;
  }
  int verdict = 0;
  RunTally& t = r.counts;
  in >> verdict >> r.verdict.word >> t.worked >> t.passed >> t.untested >>
      t.damaged >> t.infected >> t.notScanned >> t.imported >> t.commented;
  r.verdict.verdict = static_cast<Verdict>(verdict);
  // One missing or non-numeric field fails the stream and every read after it, so this single
  // check covers them all.
  return in ? std::optional(r) : std::nullopt;
}

// Sums the counters alone; firstFailed, worst and stopReason stay as they are in tally.
void addCounts(RunTally& tally, const RunTally& counts) {
  tally.worked += counts.worked;
  tally.passed += counts.passed;
  tally.untested += counts.untested;
  tally.damaged += counts.damaged;
  tally.infected += counts.infected;
  tally.notScanned += counts.notScanned;
  tally.imported += counts.imported;
  tally.commented += counts.commented;
}

}  // namespace pellax
