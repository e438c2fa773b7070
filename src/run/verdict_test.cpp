/*
 * Checks the console line, the exit code and the word of each verdict, and which of two verdicts
 * wins. The first test fills in verdicts by hand, without running a scanner or an unpacker, and
 * compares whole lines, so a change of wording or punctuation in verdictLine, or in an exit
 * meaning it quotes, has to be made here too. The second test walks all five verdicts and then
 * compares two pairs by gravity.
 */
#include "run/verdict.h"

#include <gtest/gtest.h>

#include <utility>

namespace pellax {
namespace {

// Leaves the bound, the signatures, the archive and the timeout at their defaults, so a case sets
// by hand only the further parts its line should show.
FileVerdict verdictOf(Verdict verdict, uint16_t word, std::string program) {
  FileVerdict v;
  v.verdict = verdict;
  v.word = word;
  v.program = std::move(program);
  return v;
}

TEST(VerdictLineTest, Table) {
  FileVerdict infected = verdictOf(Verdict::kInfected, 1, "/usr/bin/clamscan");
  infected.signatures = {"Eicar-Test-Signature", "Other.Sig"};
  // 0x020F is 2 * 256 + 15 = 527, the errorlevel the line prints, and its low byte 15 is the
  // signal named in the meaning. In the same way 0x0209 below prints as 521 with signal 9.
  FileVerdict timedOut =
      verdictOf(Verdict::kNotScanned, 0x020F, "/usr/bin/clamscan");
  timedOut.timedOut = true;
  // A virus next to a file past clamd's limits, and a limit alert alone.
  FileVerdict both = verdictOf(Verdict::kInfected, 1, "clamd:/run/c.ctl");
  // The virus stands between two limit alerts, so the expected line proves that the names are
  // regrouped, viruses first, and that the two alerts keep their order.
  both.signatures = {"Heuristics.Limits.Exceeded.MaxRecursion",
                     "clam.exe.UNOFFICIAL",
                     "Heuristics.Limits.Exceeded.MaxFiles"};
  // With no virus among the names, the line must go straight to the limit alerts, without an empty
  // signatures heading.
  FileVerdict limit = verdictOf(Verdict::kNotScanned, 2, "clamd:/run/c.ctl");
  limit.signatures = {"Heuristics.Limits.Exceeded.MaxRecursion"};
  // Word 0 and no program: the bound alone makes the line, and no errorlevel is printed.
  FileVerdict bound = verdictOf(Verdict::kDamaged, 0, "");
  bound.bound = "DEPTH";
  // An inner archive's unpacker: named with what it was given.
  FileVerdict inner = verdictOf(Verdict::kDamaged, 6, "/usr/bin/arj");
  // The control byte at the end must come out as a question mark, as the archive's name passes
  // through printable before it reaches the console.
  inner.archive = "NEW.ZIP~1/L3 NOEXT\x01";
  inner.archiveType = "ARJ";
  struct Case {
    FileVerdict verdict;
    std::string line;
  } cases[] = {
      {verdictOf(Verdict::kDamaged, 9, "/usr/bin/unzip"),
       "PELLAX: NEW.ZIP damaged: errorlevel 9 from the unpacker "
       "/usr/bin/unzip (not a ZIP archive)"},
      {infected,
       "PELLAX: NEW.ZIP infected: errorlevel 1 from the scanner "
       "/usr/bin/clamscan (virus found); signatures: Eicar-Test-Signature, "
       "Other.Sig"},
      {both,
       "PELLAX: NEW.ZIP infected: errorlevel 1 from the scanner "
       "clamd:/run/c.ctl (virus found); signatures: clam.exe.UNOFFICIAL; "
       "limit alerts: Heuristics.Limits.Exceeded.MaxRecursion, "
       "Heuristics.Limits.Exceeded.MaxFiles"},
      {limit,
       "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner "
       "clamd:/run/c.ctl (scanner error, not a virus); limit alerts: "
       "Heuristics.Limits.Exceeded.MaxRecursion"},
      {verdictOf(Verdict::kNotScanned, 2, "clamd:/run/clamav/clamd.ctl"),
       "PELLAX: NEW.ZIP not scanned: errorlevel 2 from the scanner "
       "clamd:/run/clamav/clamd.ctl (scanner error, not a virus)"},
      {timedOut,
       "PELLAX: NEW.ZIP not scanned: errorlevel 527 from the scanner "
       "/usr/bin/clamscan (ended by signal 15 (SIGTERM), ran past TIMEOUT)"},
      {verdictOf(Verdict::kDamaged, 0x0209, "/usr/bin/7z"),
       "PELLAX: NEW.ZIP damaged: errorlevel 521 from the unpacker /usr/bin/7z "
       "(ended by signal 9 (SIGKILL))"},
      // A code the table does not know is given without a meaning.
      {verdictOf(Verdict::kInfected, 3, "/opt/av/scan"),
       "PELLAX: NEW.ZIP infected: errorlevel 3 from the scanner /opt/av/scan"},
      {inner,
       "PELLAX: NEW.ZIP damaged: errorlevel 6 from the unpacker /usr/bin/arj "
       "(cannot open the archive) for NEW.ZIP~1/L3 NOEXT? as ARJ"},
      {bound, "PELLAX: NEW.ZIP damaged: left unopened at the bound DEPTH"},
      {verdictOf(Verdict::kClean, 0, ""), ""},
      {verdictOf(Verdict::kUntested, 0, ""), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(verdictLine("NEW.ZIP", c.verdict), c.line);
  }
}

TEST(VerdictTest, ExitCodesAndWords) {
  struct Case {
    Verdict verdict;
    int exit;
    std::string word;
  } cases[] = {
      {Verdict::kClean, 0, "clean"},
      {Verdict::kUntested, 0, "unscanned"},
      {Verdict::kDamaged, 120, "damaged"},
      {Verdict::kInfected, 121, "infected"},
      {Verdict::kNotScanned, 122, "not-scanned"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exitCodeOf(c.verdict), c.exit) << c.word;
    EXPECT_EQ(verdictWord(c.verdict), c.word);
  }
  // The graver verdict stands second here and first in the next check, so a function that merely
  // returned one fixed argument would fail one of the two.
  EXPECT_EQ(graver(Verdict::kNotScanned, Verdict::kInfected),
            Verdict::kInfected);
  EXPECT_EQ(graver(Verdict::kNotScanned, Verdict::kDamaged),
            Verdict::kNotScanned);
}

}  // namespace
}  // namespace pellax
