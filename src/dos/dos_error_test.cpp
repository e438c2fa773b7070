#include "dos/dos_error.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "base/run_end.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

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
}

std::string reportOf(int number, std::string_view dosPath,
                     std::string_view native, std::string_view cause = {}) {
  try {
    throwFileError(number, "opening", dosPath, native, cause);
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), number);
    return end.report();
  }
  return "no throw";
}

TEST(DosErrorTest, ReportNamesTheUnmappedDriveAndItsVariable) {
  testing::ScopedVariable upperQ("PELLAX_DRIVE_Q", nullptr);
  testing::ScopedVariable lowerQ("PELLAX_DRIVE_q", nullptr);
  EXPECT_EQ(reportOf(3, "q:\\A", ""),
            "PELLAX: error 3 (path not found) opening q:\\A []; drive Q: is "
            "not mapped: set PELLAX_DRIVE_Q to the Linux directory it stands "
            "for");
  // A mapped drive, a path without a drive letter and a path that was
  // mapped get no such note.
  testing::ScopedVariable mapped("PELLAX_DRIVE_q", "/srv/q");
  EXPECT_EQ(reportOf(105, "Q:\\LOG", ""),
            "PELLAX: error 105 (file not open for output) opening Q:\\LOG []");
  EXPECT_EQ(reportOf(3, "\\A", ""),
            "PELLAX: error 3 (path not found) opening \\A []");
}

TEST(DosErrorTest, CauseAndNotesFollowTheReportInOrder) {
  EXPECT_EQ(reportOf(2, "A", "/x/A", "it is a directory"),
            "PELLAX: error 2 (file not found) opening A [/x/A]; it is a "
            "directory");
  {
    ErrorNote outer("set by WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG");
    ErrorNote empty("");
    {
      ErrorNote inner("the variable RA is not set: set it to the host's");
      EXPECT_EQ(reportOf(2, "A", "/x/A", "cause"),
                "PELLAX: error 2 (file not found) opening A [/x/A]; cause; set "
                "by WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG; the "
                "variable RA is not set: set it to the host's");
    }
    EXPECT_EQ(reportOf(2, "A", "/x/A"),
              "PELLAX: error 2 (file not found) opening A [/x/A]; set by "
              "WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG");
  }
  EXPECT_EQ(reportOf(2, "A", "/x/A"),
            "PELLAX: error 2 (file not found) opening A [/x/A]");
}

TEST(DosErrorTest, UnsetVariableNote) {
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
    EXPECT_EQ(dosErrorName(number), name) << number;
  }
}

}  // namespace
}  // namespace pellax
