/*
 * Checks RereadRule on hand-built stamps, without opening a file. One settled stamp is the base:
 * the two table tests alter a copy of it, before or after noteRead, and compare what mustRead then
 * answers. The last test instead takes a single rule through a sequence of reads, where the order
 * of the calls matters.
 */
#include "config/reread_rule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace pellax {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

// A file last changed at second 1000, looked at 10 s later.
FileStamp settledStamp() {
  FileStamp stamp;
  stamp.identity = {7, 42, true};
  stamp.size = 6331;
  // The status change is the later of the two times, so it is the one noteRead measures: 1000 s
  // and 456 ns lies well before 1010 s - 2 s = 1008 s, and the stamp is kept.
  stamp.modifiedNs = 1000 * kSecond + 123;
  stamp.changedNs = 1000 * kSecond + 456;
  stamp.takenNs = 1010 * kSecond;
  return stamp;
}

TEST(RereadRuleTest, WhatALaterLookMustRead) {
  const std::string kPath = "C:\\RA\\config.ra";
  struct Case {
    std::string name;
    std::function<void(FileStamp&)> later;  // the stamp of the later look
    bool read;
  };
  const std::vector<Case> cases = {
      {"the same state, looked at later",
       [](FileStamp& s) { s.takenNs += 60 * kSecond; }, false},
      {"another size", [](FileStamp& s) { s.size += 1; }, true},
      {"another modification time, by one nanosecond",
       [](FileStamp& s) { s.modifiedNs += 1; }, true},
      {"an earlier modification time (put back)",
       [](FileStamp& s) { s.modifiedNs -= kSecond; }, true},
      {"another status-change time", [](FileStamp& s) { s.changedNs += 1; },
       true},
      {"another inode (replaced)", [](FileStamp& s) { s.identity.inode = 43; },
       true},
      {"another device", [](FileStamp& s) { s.identity.device = 8; }, true},
      {"no stamp (a file that cannot tell)",
       [](FileStamp& s) { s = FileStamp(); }, true},
  };
  for (const Case& c : cases) {
    // A new rule for each case keeps one case's noted read from answering for the next.
    RereadRule rule;
    FileStamp first = settledStamp();
    ASSERT_TRUE(rule.mustRead(kPath, first)) << "nothing read yet";
    rule.noteRead(kPath, first);
    FileStamp later = first;
    c.later(later);
    EXPECT_EQ(rule.mustRead(kPath, later), c.read) << c.name;
  }
}

TEST(RereadRuleTest, AReadVouchesOnlyForASettledFile) {
  const std::string kPath = "\\PELLAX.CFG";
  struct Case {
    std::string name;
    int64_t settleNs;
    std::function<void(FileStamp&)> when;  // the stamp of the read
    bool vouches;
  };
  // noteRead refuses a change that is not strictly older than takenNs - settleNs. At exactly 2 s
  // the two are equal and the read does not vouch; one nanosecond more and it does. In the future
  // case the status change is settled, but the later modification time, 1011 s, decides against
  // the limit of 1008 s.
  const std::vector<Case> cases = {
      {"changed 10 s before the look", RereadRule::kSettleNs, [](FileStamp&) {},
       true},
      {"changed just over 2 s before", RereadRule::kSettleNs,
       [](FileStamp& s) { s.takenNs = s.changedNs + 2 * kSecond + 1; }, true},
      {"changed exactly 2 s before", RereadRule::kSettleNs,
       [](FileStamp& s) { s.takenNs = s.changedNs + 2 * kSecond; }, false},
      {"changed a moment before", RereadRule::kSettleNs,
       [](FileStamp& s) { s.takenNs = s.changedNs + 1000; }, false},
      {"modified in the future (a clock ahead, touch -d)",
       RereadRule::kSettleNs,
       [](FileStamp& s) { s.modifiedNs = s.takenNs + kSecond; }, false},
      {"a settle time of 0: any change before the look", 0,
       [](FileStamp& s) { s.takenNs = s.changedNs + 1; }, true},
      {"a settle time of 0, changed as it was looked at", 0,
       [](FileStamp& s) { s.takenNs = s.changedNs; }, false},
      {"no stamp", RereadRule::kSettleNs, [](FileStamp& s) { s = FileStamp(); },
       false},
  };
  for (const Case& c : cases) {
    RereadRule rule(c.settleNs);
    FileStamp read = settledStamp();
    c.when(read);
    rule.noteRead(kPath, read);
    FileStamp again = read;
    // Only the time of the look moves on, so the answer depends on whether noteRead kept the
    // stamp.
    again.takenNs += kSecond;
    EXPECT_EQ(rule.mustRead(kPath, again), !c.vouches) << c.name;
  }
}

TEST(RereadRuleTest, AnotherPathOrAForgottenReadIsReadAgain) {
  RereadRule rule;
  FileStamp stamp = settledStamp();
  rule.noteRead("C:\\RA\\config.ra", stamp);
  EXPECT_FALSE(rule.mustRead("C:\\RA\\config.ra", stamp));
  // The same file by another name (RA changed between two files) is read:
  // the rule keeps the last read of one path only.
  EXPECT_TRUE(rule.mustRead("C:\\HOST\\config.ra", stamp));
  // Path and stamp stay the same here, so only the cleared read can make the next answer true.
  rule.forget();
  EXPECT_TRUE(rule.mustRead("C:\\RA\\config.ra", stamp));
  // An unsettled read forgets the settled one before it.
  rule.noteRead("C:\\RA\\config.ra", stamp);
  FileStamp fresh = stamp;
  // The change now falls at 1010 s, past the limit of 1008 s. The last check uses the older,
  // settled stamp again: it would answer false if noteRead left the earlier read in place when it
  // refuses a new one.
  fresh.changedNs = fresh.takenNs;
  rule.noteRead("C:\\RA\\config.ra", fresh);
  EXPECT_TRUE(rule.mustRead("C:\\RA\\config.ra", stamp));
}

}  // namespace
}  // namespace pellax
