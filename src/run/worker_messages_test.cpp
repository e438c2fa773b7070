/*
 * Sends reports through the encoders and back through decodeWorkerReport, then gives the decoder
 * broken text directly. The round trips compare values, not the text between, so a field order
 * changed alike on both sides would still pass them.
 */
#include "run/worker_messages.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pellax {
namespace {

TEST(WorkerMessagesTest, ADoneWordCarriesTheVerdictAndEveryCount) {
  FileVerdict verdict;
  verdict.verdict = Verdict::kInfected;
  verdict.word = 1;
  RunTally t;
  // Each count its own value, so that two swapped fields show.
  t.worked = 1;
  t.passed = 2;
  t.untested = 3;
  t.damaged = 4;
  t.infected = 5;
  t.notScanned = 6;
  t.imported = 7;
  t.commented = 8;
  std::optional<WorkerReport> r =
      decodeWorkerReport(encodeDone(41, verdict, t));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ended);
  EXPECT_EQ(r->index, 41u);
  EXPECT_EQ(r->verdict.verdict, Verdict::kInfected);
  EXPECT_EQ(r->verdict.word, 1);
  const RunTally& c = r->counts;
  EXPECT_EQ(
      (std::vector<int>{c.worked, c.passed, c.untested, c.damaged, c.infected,
                        c.notScanned, c.imported, c.commented}),
      (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(WorkerMessagesTest, AnEndWordKeepsItsReasonWhole) {
  // The spaces and the line break would cut the reason short if it were read as a stream field or
  // as a single line.
  const std::string reason = "error 5 (C:\\WORK\\A B.TXT)\nsecond line";
  std::optional<WorkerReport> r =
      decodeWorkerReport(encodeEnded(3, 1, 162, reason));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ended);
  EXPECT_EQ(r->index, 3u);
  EXPECT_EQ(r->counts.worked, 1);
  EXPECT_EQ(r->exitCode, 162);
  EXPECT_EQ(r->reason, reason);
  // Without a file in hand, nor a reason.
  r = decodeWorkerReport(encodeEnded(0, 0, 255, ""));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 0u);
  EXPECT_EQ(r->reason, "");
}

TEST(WorkerMessagesTest, ACutOrGarbledWordIsNoReport) {
  // The third word has six counts where eight are read, "E 1 1" lacks its exit code, and "x" and
  // "a" stand where the index must be a number.
  for (const char* word : {"", "D", "D 1 0 0 1 1 0 0 0 0", "E 1 1", "E x 1 2",
                           "D a 0 0 1 1 0 0 0 0 0 0"}) {
    EXPECT_EQ(decodeWorkerReport(word), std::nullopt) << word;
  }
}

}  // namespace
}  // namespace pellax
