// What the pipeline says of one file it worked.
//
// A verdict is a value that processFile returns and the walk acts on; only
// what ends the whole run (a failed file operation, a program that cannot be
// started, an interrupt) travels as RunEnd. exitCodeOf is the one place that
// turns a verdict into the exit code the host reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

enum class Verdict : uint8_t {
  kClean,       // unpacked to the end and scanned: nothing found
  kUntested,    // NOSCAN: worked and logged, nothing tested
  kDamaged,     // an unpacker failed, or an archive was left unopened (120)
  kInfected,    // the scanner raised an alarm (121)
  kNotScanned,  // the scanner could not judge the file (122)
};

struct FileVerdict {
  Verdict verdict = Verdict::kClean;
  // The word of the program that failed the file (the unpacker for a
  // damaged file, the scanner otherwise); 0 for a file that passed.
  uint16_t word = 0;
  // For a damaged file that was left unopened at a bound: the bound's word
  // (the README lists them); "" for an unpacker's failure and every other
  // verdict.
  std::string bound;
  // The names of the signatures the scanner reported, when it said them:
  // viruses and limit alerts (limit_alert.h) alike.
  std::vector<std::string> signatures;
  // The program that failed the file, as the settings name it; "" for a
  // pass and for a bound.
  std::string program;
  // For an unpacker below the upload's own unpack: the archive it was given
  // (its path below the work directory, or the upload's name for its second
  // entry) and the entry's extension; "" otherwise.
  std::string archive;
  std::string archiveType;
  // The program was ended by TIMEOUT.
  bool timedOut = false;
  // The inner archives the unpack step opened.
  int innerArchives = 0;

  // True for the verdicts that keep a file from the host's areas: damaged,
  // infected, not scanned.
  bool failed() const;
};

// The console line that says why a failed file failed, such as
//   "PELLAX: NEW.ZIP damaged: errorlevel 9 from the unpacker /usr/bin/unzip
//    (not a ZIP archive)"
//   "PELLAX: NEW.ZIP damaged: errorlevel 6 from the unpacker /usr/bin/arj
//    (meaning) for NEW.ZIP~1/INNER as ARJ"
//   "PELLAX: NEW.ZIP infected: errorlevel 1 from the scanner
//    /usr/bin/clamscan (virus found); signatures: Eicar-Test-Signature"
//   "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner
//    clamd:/run/clamav/clamd.ctl (scanner error, not a virus); limit alerts:
//    Heuristics.Limits.Exceeded.MaxRecursion"
//   "PELLAX: NEW.ZIP damaged: left unopened at the bound DEPTH"
// (one line); "" for a verdict that is no failure.
std::string verdictLine(std::string_view logName, const FileVerdict& verdict);

// The word of a verdict in the report and on the console: "clean",
// "unscanned" (NOSCAN), "damaged", "infected", "not-scanned".
std::string_view verdictWord(Verdict verdict);

// The exit code of a run that ends with this verdict: 0 for a file that
// passed or was not tested, 120 damaged, 121 infected, 122 not scanned.
int exitCodeOf(Verdict verdict);

// The verdict a NOSTOP run ends with, of two: infected before not scanned
// before damaged before the rest.
Verdict graver(Verdict a, Verdict b);

}  // namespace pellax
