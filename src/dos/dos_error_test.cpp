/*
 * Pins the errno mapping, the names of the numbers and the exact wording of reports and notes. The
 * expected numbers are written out as literals rather than taken from the constants, so a changed
 * constant shows up as a failure here.
 */
#include "dos/dos_error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <utility>

namespace pellax {
namespace {

// ENOENT appears twice because it is the one value whose result depends on parentExists. EINVAL
// and 0 have no case of their own and show the fallback to 162.
TEST(DosErrorTest, ErrnoTable) {
  struct Case {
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

TEST(DosErrorTest, ReportPutsTheDriveNoteBeforeTheCauseAndTheNotes) {
  // Made before any note is alive, so the report ends at the bracket; the empty native path still
  // leaves "[]".
  EXPECT_EQ(fileErrorReport(3, "opening", "Q:\\A", ""),
            "error 3 (path not found) opening Q:\\A []");
  // Stays alive until the test returns, so its text closes the next report.
  ErrorNote note("set by WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG");
  EXPECT_EQ(fileErrorReport(3, "opening", "Q:\\A", "", "cause",
                            "drive Q: is not mapped"),
            "error 3 (path not found) opening Q:\\A []; drive Q: is "
            "not mapped; cause; set by WORKDIR in line 1 of "
            "C:\\PELLAX\\PELLAX.CFG");
}

TEST(DosErrorTest, UnsetVariableNote) {
  // A variable with a value gives an empty note, which a report then leaves out.
  EXPECT_EQ(unsetVariableNote("RA", "C:\\RA", "the host's directory"), "");
  EXPECT_EQ(unsetVariableNote("RA", "", "the host's directory"),
            "the variable RA is not set: set it to the host's directory");
}

TEST(DosErrorTest, EveryNumberHasItsName) {
  const std::pair<int, std::string_view> names[] = {
      {2, "file not found"},
      {3, "path not found"},
      {4, "too many open files"},
      {5, "access denied"},
      {15, "invalid drive"},
      {100, "read past end of file"},
      {101, "disk full"},
      {105, "file not open for output"},
      {150, "disk write-protected"},
      {162, "device fault"},
      // Any other number: the fallback.
      {0, "error"},
      {1, "error"},
      {120, "error"},
      {255, "error"},
  };
  for (const auto& [number, name] : names) {
    // The number is streamed so that a failure tells which row of the table broke.
    EXPECT_EQ(dosErrorName(number), name) << number;
  }
}

}  // namespace
}  // namespace pellax
