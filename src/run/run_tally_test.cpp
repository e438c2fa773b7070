#include "run/run_tally.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

TEST(RunTallyTest, TheWorstFailureDecidesTheWalksExitCode) {
  struct Case {
    int damaged, infected, exitCode;
  } cases[] = {{0, 0, 0}, {1, 0, 120}, {3, 0, 120}, {0, 1, 121}, {2, 1, 121}};
  for (const Case& c : cases) {
    RunTally tally;
    tally.damaged = c.damaged;
    tally.infected = c.infected;
    EXPECT_EQ(walkExitCode(tally), c.exitCode) << c.damaged << c.infected;
  }
}

TEST(RunTallyTest, SummaryLine) {
  RunTally none;
  EXPECT_EQ(summaryLine(none, 0),
            "PELLAX: 0 files worked: 0 passed, 0 damaged, 0 infected; 0 "
            "imported, 0 commented; 0 passed over for their names; exit code "
            "0");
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
  EXPECT_EQ(summaryLine(untested, 255),
            "PELLAX: 4 files worked: 4 not tested (NOSCAN), 0 damaged, 0 "
            "infected; 0 imported, 0 commented; 0 passed over for their "
            "names; exit code 255");
}

}  // namespace
}  // namespace pellax
