#include "run/write_budget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "config/settings.h"
#include "os/write_watch.h"

namespace pellax {
namespace {

constexpr uint64_t kMiB = 1 << 20;

UnpackBounds bounds(int64_t maxMiB, int64_t maxFiles) {
  UnpackBounds bounds;
  bounds.maxMiB = maxMiB;
  bounds.maxFiles = maxFiles;
  return bounds;
}

// The whole work directory's: MAXBYTES in bytes and twice MAXFILES, at the
// settings' largest too (no overflow).
TEST(WriteBudgetTest, TheWholeWorkDirectorysBounds) {
  WriteBounds whole = workDirectoryWriteBounds(bounds(16, 1000));
  EXPECT_EQ(whole.bytes, 16 * kMiB);
  EXPECT_EQ(whole.entries, 2000u);
  whole = workDirectoryWriteBounds(bounds(1 << 30, 1000000000));
  EXPECT_EQ(whole.bytes, uint64_t{1} << 50);
  EXPECT_EQ(whole.entries, 2000000000u);
}

// What is left for one more unpack: the whole work directory's less what
// the rest of it holds, so that unpacks each under the bounds cannot pass
// them together; never 0, which would be no bound at all.
TEST(WriteBudgetTest, WhatIsLeftForOneMoreUnpack) {
  struct Case {
    const char* name;
    uint64_t heldBytes;
    uint64_t heldEntries;
    WriteBounds left;
  } cases[] = {
      {"nothing held", 0, 0, {16 * kMiB, 2000}},
      {"part held", 12 * kMiB, 700, {4 * kMiB, 1300}},
      {"a byte and an entry short of all", 16 * kMiB - 1, 1999, {1, 1}},
      {"all held", 16 * kMiB, 2000, {1, 1}},
      {"more than all held", 20 * kMiB, 5000, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBounds left =
        writeBoundsLeft(bounds(16, 1000), c.heldBytes, c.heldEntries);
    EXPECT_EQ(left.bytes, c.left.bytes);
    EXPECT_EQ(left.entries, c.left.entries);
  }
}

}  // namespace
}  // namespace pellax
