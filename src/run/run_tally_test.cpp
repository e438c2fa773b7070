/*
 * Checks the tally through its public functions alone: verdict sequences go through countVerdict
 * into a fresh RunTally, and walkExitCode is read from the result. The summary tests skip that
 * path and set the fields by hand, so they pin only the wording that summaryLine gives for those
 * numbers.
 */
#include "run/run_tally.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pellax {
namespace {

TEST(RunTallyTest, TheGravestVerdictDecidesTheWalksExitCode) {
  constexpr Verdict C = Verdict::kClean, U = Verdict::kUntested,
                    D = Verdict::kDamaged, I = Verdict::kInfected,
                    N = Verdict::kNotScanned;
  struct Case {
    std::vector<Verdict> verdicts;
    int exitCode;
    std::string firstFailed;
  } cases[] = {
      {{}, 0, ""},
      {{C, U, C}, 0, ""},
      {{C, D, D}, 120, "F1"},
      {{D, N, C}, 122, "F0"},
      {{N, D}, 122, "F0"},
      {{C, D, N, I, N}, 121, "F1"},
      {{I, D}, 121, "F0"},
  };
  for (const Case& c : cases) {
    RunTally tally;
    for (size_t i = 0; i < c.verdicts.size(); ++i) {
      FileVerdict verdict;
      verdict.verdict = c.verdicts[i];
      // The name carries the position, so firstFailed shows which file set it: C, D, N, I, N must
      // end with 121 for the infected F3, yet keep F1, the earlier damaged file.
      countVerdict(tally, verdict, "F" + std::to_string(i));
    }
    SCOPED_TRACE(c.exitCode);
    EXPECT_EQ(walkExitCode(tally), c.exitCode);
    EXPECT_EQ(tally.firstFailed, c.firstFailed);
    // Each verdict must land in one counter only; worked stays out of the sum because beginFile
    // raises it before a verdict exists.
    EXPECT_EQ(tally.passed + tally.untested + tally.damaged + tally.infected +
                  tally.notScanned,
              static_cast<int>(c.verdicts.size()));
  }
}

TEST(RunTallyTest, SummaryLine) {
  RunTally none;
  EXPECT_EQ(summaryLine(none, 0),
            "PELLAX: 0 files worked: 0 passed, 0 damaged, 0 infected; 0 "
            "imported, 0 commented; 0 passed over for their names; exit code "
            "0");
  // One takes the singular "file" and "its name", while zero above takes the plural.
  RunTally one;
  one.worked = 1;
  one.passed = 1;
  one.imported = 1;
  one.commented = 1;
  one.passedOver = 1;
  EXPECT_EQ(summaryLine(one, 0),
            "PELLAX: 1 file worked: 1 passed, 0 damaged, 0 infected; 1 "
            "imported, 1 commented; 1 passed over for its name; exit code 0");
  RunTally untested;
  untested.worked = 4;
  untested.untested = 4;
  // 255 is no result of walkExitCode: the line must print the code it is handed, not derive one
  // from the tally.
  EXPECT_EQ(summaryLine(untested, 255),
            "PELLAX: 4 files worked: 4 not tested (NOSCAN), 0 damaged, 0 "
            "infected; 0 imported, 0 commented; 0 passed over for their "
            "names; exit code 255");
  // The "not scanned" part appears only here, where its count is not zero.
  RunTally stopped;
  stopped.worked = 2;
  stopped.passed = 1;
  stopped.notScanned = 1;
  stopped.stopReason =
      "stopped at B.ZIP (not scanned); 3 files of area 2 "
      "not checked";
  EXPECT_EQ(summaryLine(stopped, 122),
            "PELLAX: 2 files worked: 1 passed, 0 damaged, 0 infected, 1 not "
            "scanned; 0 imported, 0 commented; 0 passed over for their "
            "names; exit code 122; stopped at B.ZIP (not scanned); 3 files "
            "of area 2 not checked");
}

}  // namespace
}  // namespace pellax
