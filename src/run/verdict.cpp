/*
 * Turns the verdict on one file into what the host and the console get: an exit code, a word and a
 * line of text. A private ranking decides both which of two verdicts is graver and whether a file
 * failed at all. The console line is built from left to right and ends early for a pass, which
 * gets no text, and for a file stopped at a bound, which has no program to name.
 */
#include "run/verdict.h"

#include <cstddef>

#include "base/run_end.h"
#include "base/text.h"
#include "tools/exit_meaning.h"
#include "tools/limit_alert.h"

namespace pellax {
namespace {

// The order of gravity: a higher rank wins.
int rankOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kInfected:
      return 3;
    case Verdict::kNotScanned:
      return 2;
    case Verdict::kDamaged:
      return 1;
    case Verdict::kClean:
    case Verdict::kUntested:
      break;
  }
  return 0;
}

}  // namespace

// Clean and untested share rank 0, so a NOSCAN file counts as passed. A verdict ranked above 0 is
// a failure here and so gets a line from verdictLine.
bool FileVerdict::failed() const { return rankOf(verdict) > 0; }

int exitCodeOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kDamaged:
      return kExitDamaged;
    case Verdict::kInfected:
      return kExitVirus;
    case Verdict::kNotScanned:
      return kExitNotScanned;
    case Verdict::kClean:
    case Verdict::kUntested:
      break;
  }
  return kExitNormal;
}

std::string_view verdictWord(Verdict verdict) {
  switch (verdict) {
    case Verdict::kClean:
      return "clean";
    case Verdict::kUntested:
      return "unscanned";
    case Verdict::kDamaged:
      return "damaged";
    case Verdict::kInfected:
      return "infected";
    case Verdict::kNotScanned:
      return "not-scanned";
  }
  return "clean";
}

std::string verdictLine(std::string_view logName, const FileVerdict& verdict) {
  if (!verdict.failed()) return "";
  std::string line = "PELLAX: " + printable(logName) + " ";
  line += verdict.verdict == Verdict::kNotScanned
              ? std::string("not scanned")
              : std::string(verdictWord(verdict.verdict));
  if (verdict.bound == "ENTRIES" || verdict.bound == "LISTING") {
    return line + ": not checked to the end (" +
           (verdict.bound == "ENTRIES" ? "an entry was not unpacked"
                                       : "its listing failed") +
           ")";
  }
  if (!verdict.bound.empty()) {
    return line + ": left unopened at the bound " + printable(verdict.bound);
  }
  line += ": errorlevel " + std::to_string(verdict.word) + " from the " +
          (verdict.verdict == Verdict::kDamaged ? "unpacker " : "scanner ") +
          printable(verdict.program);
  std::string meaning = exitMeaning(verdict.program, verdict.word);
  // The timeout joins the exit meaning inside one pair of parentheses; for a code without a
  // meaning it stands there alone, without the comma.
  if (verdict.timedOut) {
    meaning += std::string(meaning.empty() ? "" : ", ") + "ran past TIMEOUT";
  }
  if (!meaning.empty()) line += " (" + meaning + ")";
  if (!verdict.archive.empty()) {
    line += " for " + printable(verdict.archive) + " as " +
            printable(verdict.archiveType);
  }
  // The viruses first, then the files past a limit, each list by its name.
  for (bool limits : {false, true}) {
    std::string names;
    for (const std::string& signature : verdict.signatures) {
      // The first pass skips the limit alerts and the second skips the rest, so each name lands in
      // just one list and keeps its order there.
      if (isLimitAlert(signature) != limits) continue;
      names += (names.empty() ? " " : ", ") + printable(signature);
    }
    if (!names.empty()) line += limits ? "; limit alerts:" : "; signatures:";
    line += names;
  }
  return line;
}

// On equal rank a is kept: graver(kUntested, kClean) stays kUntested.
Verdict graver(Verdict a, Verdict b) { return rankOf(b) > rankOf(a) ? b : a; }

}  // namespace pellax
