/*
 * Checks the deadline arithmetic with made-up times passed in as plain numbers, so nothing waits
 * and each expected value is exact. A table drives one watch through hand-out, test end and
 * interrupt; the other tests cover the idle state and the choice of the nearest deadline among
 * several watches.
 */
#include "run/worker_watch.h"

#include <gtest/gtest.h>

#include <string>

namespace pellax {
namespace {

constexpr int64_t kStart = 1000000;

// Each row: the bounds, what happened to the worker's file (hand-out at
// kStart, then "tested" or "interrupted" at the step's time) and the
// deadline that results (nullopt: never given up on).
TEST(FileWatchTest, TheDeadlineOfEachPhase) {
  // kNone leaves the watch as the hand-out set it, and stepAt is then ignored.
  enum class Step { kNone, kTested, kInterrupted, kTestedThenInterrupted };
  struct Case {
    std::string what;
    WatchBounds bounds;
    Step step;
    int64_t stepAt;
    WatchPhase phase;
    std::optional<int64_t> deadline;
  } cases[] = {
      {"FILETIMEOUT bounds the test",
       {2, 0, true},
       Step::kNone,
       0,
       WatchPhase::kTest,
       kStart + 2000 + kWorkerGraceMs},
      {"no FILETIMEOUT: the test is unbounded, TIMEOUT or not",
       {0, 8, true},
       Step::kNone,
       0,
       WatchPhase::kTest,
       std::nullopt},
      {"after the test: three TIMEOUTs from the test's end",
       {2, 8, true},
       Step::kTested,
       kStart + 500,
       WatchPhase::kAfterTest,
       kStart + 500 + 24000 + kWorkerGraceMs},
      {"after the test without TIMEOUT: unbounded",
       {2, 0, true},
       Step::kTested,
       kStart + 500,
       WatchPhase::kAfterTest,
       std::nullopt},
      {"NOSCAN: TIMEOUT from the hand-out, FILETIMEOUT aside",
       {2, 5, false},
       Step::kNone,
       0,
       WatchPhase::kAfterTest,
       kStart + 15000 + kWorkerGraceMs},
      {"an interrupt leaves the grace",
       {0, 0, true},
       Step::kInterrupted,
       kStart + 700,
       WatchPhase::kInterrupted,
       kStart + 700 + kWorkerGraceMs},
      {"an interrupt never lengthens a nearer deadline",
       {1, 0, true},
       Step::kInterrupted,
       kStart + 5000,
       WatchPhase::kInterrupted,
       kStart + 1000 + kWorkerGraceMs},
      {"an interrupt after the test",
       {0, 0, true},
       Step::kTestedThenInterrupted,
       kStart + 50,
       WatchPhase::kInterrupted,
       kStart + 50 + kWorkerGraceMs},
  };
  // A fresh watch per row keeps a deadline from leaking into the next case. In the row with a 1
  // second FILETIMEOUT, the hand-out gives kStart + 11000; the interrupt at kStart + 5000 would
  // allow kStart + 15000, so the earlier one must stay.
  for (const Case& c : cases) {
    FileWatch watch;
    watch.handedOut(c.bounds, kStart);
    if (c.step == Step::kTested || c.step == Step::kTestedThenInterrupted) {
      watch.tested(c.bounds, c.stepAt);
    }
    // For kTestedThenInterrupted both calls get the same time, and the order matters: tested()
    // after interrupted() would put the phase back to kAfterTest.
    if (c.step == Step::kInterrupted ||
        c.step == Step::kTestedThenInterrupted) {
      watch.interrupted(c.stepAt);
    }
    EXPECT_EQ(watch.phase(), c.phase) << c.what;
    EXPECT_EQ(watch.deadline(), c.deadline) << c.what;
    if (c.deadline) {
      // The deadline itself already counts as overdue, one millisecond earlier does not.
      EXPECT_FALSE(watch.overdue(*c.deadline - 1)) << c.what;
      EXPECT_TRUE(watch.overdue(*c.deadline)) << c.what;
    } else {
      // 2^40 milliseconds is over 34 years, so a deadline set by mistake would show here.
      EXPECT_FALSE(watch.overdue(kStart + (int64_t{1} << 40))) << c.what;
    }
  }
}

TEST(FileWatchTest, AnIdleWorkerIsNeverGivenUpOn) {
  FileWatch watch;
  // With no file in hand the interrupt must set neither phase nor deadline.
  watch.interrupted(kStart);
  EXPECT_EQ(watch.phase(), WatchPhase::kIdle);
  EXPECT_FALSE(watch.deadline());
  watch.handedOut({1, 1, true}, kStart);
  watch.done();
  EXPECT_EQ(watch.phase(), WatchPhase::kIdle);
  // The file's deadline was kStart + 11000, long past by now, so this holds only if done() cleared
  // it.
  EXPECT_FALSE(watch.overdue(kStart + 100000000));
}

TEST(FileWatchTest, TheWaitIsForTheNearestDeadline) {
  FileWatch idle, late, soon;
  late.handedOut({30, 0, true}, kStart);
  soon.handedOut({2, 0, true}, kStart + 100);
  EXPECT_EQ(waitMilliseconds({&idle}, kStart), -1);
  EXPECT_EQ(waitMilliseconds({}, kStart), -1);
  // The nearest deadline is last in the list and belongs to the file handed out later, so neither
  // list order nor hand-out order can give the answer.
  EXPECT_EQ(waitMilliseconds({&idle, &late, &soon}, kStart),
            100 + 2000 + kWorkerGraceMs);
  // Five milliseconds past the nearest deadline the wait is 0, not -5, as a negative result would
  // read as no deadline.
  EXPECT_EQ(waitMilliseconds({&late, &soon},
                             kStart + 100 + 2000 + kWorkerGraceMs + 5),
            0);
  FileWatch far;
  far.handedOut({2000000, 0, true}, kStart);
  // 2,000,010,000 is still below the largest 32-bit int, 2,147,483,647, so it must come back
  // unclamped.
  EXPECT_EQ(waitMilliseconds({&far}, kStart),
            static_cast<int>(2000000LL * 1000 + kWorkerGraceMs));
}

}  // namespace
}  // namespace pellax
