/*
 * Checks what a failed file operation leaves behind when it ends the run: the exit code and the
 * report text that RunEnd carries. Each report is built at the moment of the throw, so the tests
 * first arrange the state it draws on, namely environment variables for drives and the notes in
 * scope, and then compare the whole text. The last test starts one step earlier, from a
 * SystemError, and follows it through its DOS number to the same kind of report.
 */
#include "dos/file_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "os/posix_system.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

TEST(FileErrorTest, ReportNamesNumberOperationAndBothPaths) {
  try {
    throwFileError(2, "opening", "C:\\X\\A.CFG", "/srv/c/X/A.CFG");
    // Without this a call that returns normally would skip the catch block and the test would pass
    // having checked nothing.
    FAIL() << "no throw";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
    EXPECT_EQ(end.report(),
              "PELLAX: error 2 (file not found) opening C:\\X\\A.CFG "
              "[/srv/c/X/A.CFG]");
  }
}

// Gives the report as a string so that a test can compare it in one line, and checks on the way
// that the exit code is the DOS error number itself.
std::string reportOf(int number, std::string_view dosPath,
                     std::string_view native, std::string_view cause = {}) {
  try {
    throwFileError(number, "opening", dosPath, native, cause);
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), number);
    return end.report();
  }
  // FAIL() returns void and cannot be used in a function with a result, so a missing throw shows
  // up as a text that matches no expected report.
  return "no throw";
}

TEST(FileErrorTest, ReportNamesTheUnmappedDriveAndItsVariable) {
  // Either spelling of the variable can map the drive, so both are overridden, whatever the
  // environment of the test run holds.
  testing::ScopedVariable upperQ("PELLAX_DRIVE_Q", nullptr);
  testing::ScopedVariable lowerQ("PELLAX_DRIVE_q", nullptr);
  EXPECT_EQ(reportOf(3, "q:\\A", ""),
            "PELLAX: error 3 (path not found) opening q:\\A []; drive Q: is "
            "not mapped: set PELLAX_DRIVE_Q to the Linux directory it stands "
            "for");
  // A mapped drive, a path without a drive letter and a path that was
  // mapped get no such note.
  testing::ScopedVariable mapped("PELLAX_DRIVE_q", "/srv/q");
  // The native path is still empty here, so an empty one does not bring the note by itself.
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
    // An empty note adds nothing, not even a "; " separator, as the reports below show.
    ErrorNote empty("");
    {
      ErrorNote inner("the variable RA is not set: set it to the host's");
      // The cause comes first, then the notes from the outermost scope inwards.
      EXPECT_EQ(reportOf(2, "A", "/x/A", "cause"),
                "PELLAX: error 2 (file not found) opening A [/x/A]; cause; set "
                "by WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG; the "
                "variable RA is not set: set it to the host's");
    }
    // The inner note went with its scope, while the outer one still applies.
    EXPECT_EQ(reportOf(2, "A", "/x/A"),
              "PELLAX: error 2 (file not found) opening A [/x/A]; set by "
              "WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG");
  }
  EXPECT_EQ(reportOf(2, "A", "/x/A"),
            "PELLAX: error 2 (file not found) opening A [/x/A]");
}

// Every kind of the System's failure becomes the DOS number the host reads,
// and the report names the path as the view wrote it unless the system
// named an entry beneath it in the view's words.
TEST(FileErrorTest, SystemFailuresBecomeTheirDosNumbers) {
  using Kind = SystemError::Kind;
  // The kind is judged before the errno: ENOENT gives file not found as kErrno but path not found
  // as kMissingDirectory. Rows with error 0 depend on the kind alone.
  struct Case {
    Kind kind;
    int error;
    int number;
  } cases[] = {
      {Kind::kErrno, ENOENT, kErrFileNotFound},
      {Kind::kErrno, ENOTDIR, kErrPathNotFound},
      {Kind::kErrno, EMFILE, kErrTooManyOpenFiles},
      {Kind::kErrno, EACCES, kErrAccessDenied},
      {Kind::kErrno, ENOSPC, kErrDiskFull},
      {Kind::kErrno, EROFS, kErrWriteProtected},
      {Kind::kErrno, EIO, kErrDeviceFault},
      {Kind::kMissingDirectory, ENOENT, kErrPathNotFound},
      {Kind::kRefused, 0, kErrAccessDenied},
      {Kind::kLockTimedOut, 0, kErrSharingViolation},
      {Kind::kReadPastEnd, 0, kErrReadPastEnd},
      {Kind::kNotOpenForOutput, 0, kErrFileNotOpenForOutput},
  };
  for (const Case& c : cases) {
    SystemError failure;
    failure.kind = c.kind;
    failure.error = c.error;
    EXPECT_EQ(dosErrorOf(failure), c.number) << static_cast<int>(c.kind);
  }

  SystemError failure;
  failure.kind = Kind::kLockTimedOut;
  failure.operation = "locking";
  failure.nativePath = "/srv/c/FDB/FDB1.TXT";
  failure.cause = "another process held a lock on it for 1 second";
  // Captures the failure by reference, so a field changed between two calls shows in the second
  // report.
  auto reportFor = [&](std::string_view dosPath) {
    try {
      throwDosFailure(defaultSystem(), failure, dosPath);
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kErrSharingViolation);
      return end.report();
    }
    return std::string("no throw");
  };
  EXPECT_EQ(reportFor("C:\\FDB\\FDB1.TXT"),
            "PELLAX: error 32 (sharing violation) locking C:\\FDB\\FDB1.TXT "
            "[/srv/c/FDB/FDB1.TXT]; another process held a lock on it for 1 "
            "second");
  // Once set, this replaces the caller's path in the report, so FDB1.TXT becomes fdb1.txt; the
  // native path in brackets stays the same.
  failure.shownAs = "C:\\FDB\\fdb1.txt";
  EXPECT_EQ(reportFor("C:\\FDB\\FDB1.TXT"),
            "PELLAX: error 32 (sharing violation) locking C:\\FDB\\fdb1.txt "
            "[/srv/c/FDB/FDB1.TXT]; another process held a lock on it for 1 "
            "second");
}

}  // namespace
}  // namespace pellax
