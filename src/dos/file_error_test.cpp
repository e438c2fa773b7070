#include "dos/file_error.h"

#include <gtest/gtest.h>

#include <string>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

TEST(FileErrorTest, ReportNamesNumberOperationAndBothPaths) {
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

TEST(FileErrorTest, ReportNamesTheUnmappedDriveAndItsVariable) {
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

TEST(FileErrorTest, CauseAndNotesFollowTheReportInOrder) {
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

}  // namespace
}  // namespace pellax
