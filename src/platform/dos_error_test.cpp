/*
 * Pins the errno mapping, the exact report text and the error names. Expected values are written
 * as plain numbers, so a changed constant fails here.
 */
#include "platform/dos_error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "platform/run_end.h"

namespace pellax {
namespace {

TEST(DosErrorTest, ErrnoTable) {
  struct Case {
    // ENOENT appears with both values of parentExists, 2 with a parent and 3 without; the other
    // rows need just one, as the mapping ignores it for them.
    int err;
    bool parentExists;
    int expected;
  } cases[] = {
      {ENOENT, true, 2},       {ENOENT, false, 3},  {ENOTDIR, true, 3},
      {ENAMETOOLONG, true, 3}, {ELOOP, true, 3},    {EMFILE, true, 4},
      {ENFILE, true, 4},       {EACCES, true, 5},   {EPERM, true, 5},
      {EISDIR, true, 5},       {ETXTBSY, true, 5},  {EBUSY, true, 5},
      {ENOSPC, true, 101},     {EDQUOT, true, 101}, {EFBIG, true, 101},
      {EROFS, true, 150},      {EIO, true, 162},    {EINVAL, true, 162},
      {0, true, 162},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dosErrorFromErrno(c.err, c.parentExists), c.expected)
        << "errno " << c.err << " parentExists " << c.parentExists;
  }
}

TEST(DosErrorTest, ReportNamesNumberOperationAndBothPaths) {
  try {
    throwFileError(2, "opening", "C:\\X\\A.CFG", "/srv/c/X/A.CFG");
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
    EXPECT_EQ(end.report(),
              "PELLAX: error 2 (file not found) opening C:\\X\\A.CFG "
              "[/srv/c/X/A.CFG]");
  }
  try {
    throwFileError(3, "opening", "Q:\\A", "");
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.report(),
              "PELLAX: error 3 (path not found) opening Q:\\A []");
  }
}

TEST(DosErrorTest, EveryNumberHasAName) {
  // "error" is the fallback for unknown numbers, so getting it means a missing case. 15, 100 and
  // 105 are listed although no errno in the table above leads to them.
  for (int n : {2, 3, 4, 5, 15, 100, 101, 105, 150, 162}) {
    EXPECT_NE(dosErrorName(n), "error") << n;
  }
}

}  // namespace
}  // namespace pellax
