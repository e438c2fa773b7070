/*
 * Runs ActivityLog against a real temporary directory and compares the log, byte for byte, with
 * text built from literals and from the constants and formatters of log_line.h. The fixture puts a
 * FaultEnv around the real Env; it fixes the clock, so record lines are predictable, and lets a
 * test make writes or the lock fail. The usual path is to open the log, write some lines, close it
 * with writeSessionEnd and read the file back. Where a failure is wanted, the test catches RunEnd
 * and checks its exit code and what the file still holds.
 */
#include "log/activity_log.h"

#include <gtest/gtest.h>

#include <future>
#include <initializer_list>
#include <thread>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using testing::FaultEnv;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Day, month, hour, minute, second: a record line shows it as 05-Mar  09:07:03. The year is left
// at its default because the record line has none.
constexpr LocalTime kMarch5{5, 3, 9, 7, 3};
constexpr std::string_view kLogName = "PELLAX.LOG";

// Every line followed by CR LF.
std::string lines(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (std::string_view text : texts) {
    // An empty text still gets its CR LF, so lines({""}) is the empty line that comes before a
    // repeated column header.
    out += text;
    out += "\r\n";
  }
  return out;
}

std::string header() { return lines({kColumnHeaderLine, kColumnRuleLine}); }

// The fields left alone keep their defaults: scanned is true and both words are 0, so the cells
// read PASS, YES, NO, YES, PASS.
FileOutcome fooZip() {
  FileOutcome o;
  o.areaNumber = 3;
  o.logName = "FOO.ZIP";
  o.commentAdded = true;
  return o;
}

// The record line of fooZip() at kMarch5, with its line end.
std::string fooLine() { return lines({formatRecordLine(fooZip(), kMarch5)}); }

// The closing block as it stands for exit code 0. Tests that end with another code add the error
// line after it.
std::string closing() { return lines({kSessionEndLine, "", ""}); }

// The order of the members matters: env_ refers to *real_ and log_ refers to env_, so each must be
// built after the one it uses. tmp_ comes first and is therefore destroyed last, after log_ is
// gone.
class ActivityLogTest : public ::testing::Test {
 protected:
  ActivityLogTest() : real_(makePosixEnv()), env_(*real_), log_(env_) {
    env_.setLocalTime(kMarch5);
    // The tests open the log by its bare name, which must resolve inside the temporary directory,
    // while logPath() gives the full path for reading it back.
    env_.changeDirectory(tmp_.path());
  }

  std::string logPath() const { return tmp_.at(std::string(kLogName)); }
  std::string logBytes() const { return readFile(logPath()); }

  TempDir tmp_;
  std::unique_ptr<Env> real_;
  FaultEnv env_;
  ActivityLog log_;
};

// Spells the whole file out as literals, not through the constants of log_line.h, so that a
// changed fixed text shows up here.
TEST_F(ActivityLogTest, NewLogGetsBannerHeaderAndBeginLine) {
  log_.openActivityLog(kLogName);
  EXPECT_TRUE(log_.isOpen());
  EXPECT_EQ(log_.lineCount(), 4);
  EXPECT_TRUE(log_.identity().valid);
  EXPECT_EQ(log_.identity(), real_->identityOf(logPath()));

  log_.writeRecordLine(fooZip());
  EXPECT_EQ(log_.lineCount(), 5);
  log_.writeSessionEnd(0, "FOO.ZIP");
  EXPECT_FALSE(log_.isOpen());
  EXPECT_FALSE(log_.identity().valid);
  EXPECT_EQ(logBytes(),
            lines({"                    **********  PELLAX LOG v2.00  "
                   "**********",
                   "",
                   " DATE      TIME    AREA       FILENAME   ARCHIVE   SCAN    "
                   "DIZ     CMT    VIRUS ",
                   " ----------------------------------------------------------"
                   "-------------------- ",
                   " PELLAX v2.00 session begins here. ",
                   " 05-Mar  09:07:03     3        FOO.ZIP     PASS     YES    "
                   " NO     YES     PASS ",
                   " PELLAX v2.00 session ends here. ", "", ""}));
}

// The order of a session stopped by the scanner: the record line, the failure line, then the
// closing block, whose error line names the same file because the exit code is not 0.
TEST_F(ActivityLogTest, ScannerStopSessionReadsAsDocumented) {
  log_.openActivityLog(kLogName);
  log_.writeRecordLine(fooZip());
  log_.writeScanFailureLine("BAR.ARJ", 1);
  log_.writeSessionEnd(kExitVirus, "BAR.ARJ");
  EXPECT_EQ(
      logBytes(),
      lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine}) +
          fooLine() +
          lines({"BAR.ARJ may contain a virus. Errorlevel 1 returned by "
                 "scanner.",
                 " PELLAX v2.00 session ends here. ", "", "",
                 " Error occured while processing this file-----BAR.ARJ"}));
}

// The exit code alone decides whether the error line is written: code 0 gives none even with a
// name, and code 3 gives one even without a name, the prefix then standing alone.
TEST_F(ActivityLogTest, ClosingBlockErrorLine) {
  struct Case {
    int exitCode;
    std::string_view logName;
    std::string tail;
  };
  const Case cases[] = {
      {0, "FOO.ZIP", closing()},
      {0, "", closing()},
      {120, "FOO.ZIP",
       closing() +
           lines({" Error occured while processing this file-----FOO.ZIP"})},
      {3, "",
       closing() + lines({" Error occured while processing this "
                          "file-----"})},
      {255, "A.ZIP",
       closing() +
           lines({" Error occured while processing this file-----A.ZIP"})},
  };
  const std::string old = lines({"EARLIER SESSION"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitCode);
    // Puts the log back to one earlier line, so that each case opens a non-empty log and no banner
    // appears in the expected text.
    writeFile(logPath(), old);
    log_.openActivityLog(kLogName);
    log_.writeSessionEnd(c.exitCode, c.logName);
    EXPECT_EQ(logBytes(), old + header() + lines({kSessionBeginLine}) + c.tail);
  }
}

// The count starts at 4 here, so the 17th record line would make it 21; being past 20, it goes
// back to 1 and the header follows. From 1 it takes 20 more lines each time, hence 37 and 57.
TEST_F(ActivityLogTest, HeaderRepeatsAfter17ThenEvery20InNewLog) {
  log_.openActivityLog(kLogName);
  std::string expected =
      lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine});
  for (int i = 1; i <= 57; ++i) {
    log_.writeRecordLine(fooZip());
    expected += fooLine();
    if (i == 17 || i == 37 || i == 57) {
      expected += lines({""}) + header();
      EXPECT_EQ(log_.lineCount(), 1) << i;
    }
  }
  log_.writeUnpackFailureLine("FOO.ZIP", 2);  // not counted
  EXPECT_EQ(log_.lineCount(), 1);
  log_.writeSessionEnd(120, "FOO.ZIP");
  expected += lines({unpackFailureLine("FOO.ZIP", 2)}) + closing() +
              lines({std::string(kErrorLinePrefix) + "FOO.ZIP"});
  EXPECT_EQ(logBytes(), expected);
}

TEST_F(ActivityLogTest, HeaderRepeatsAfter19ThenEvery20InExistingLog) {
  const std::string old = "EARLIER SESSION\r\n";
  writeFile(logPath(), old);
  log_.openActivityLog(kLogName);
  EXPECT_EQ(log_.lineCount(), 2);
  std::string expected = old + header() + lines({kSessionBeginLine});
  for (int i = 1; i <= 40; ++i) {
    log_.writeRecordLine(fooZip());
    expected += fooLine();
    if (i == 19 || i == 39) expected += lines({""}) + header();
  }
  EXPECT_EQ(log_.lineCount(), 2);
  log_.writeSessionEnd(0, "FOO.ZIP");
  EXPECT_EQ(logBytes(), expected + closing());
}

// JOBS: the worker's copy writes the record line alone, the run's copy
// counts it once reported; the log reads as a serial one.
TEST_F(ActivityLogTest, RecordLinesCountedElsewhereBringTheHeaderAsSerially) {
  log_.openActivityLog(kLogName);
  // One object plays both parts here: after this call writeRecordLine no longer counts, and
  // countRecordLineWrittenElsewhere does the counting and writes the header.
  log_.leaveHeaderToOthers();
  std::string expected =
      lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine});
  for (int i = 1; i <= 40; ++i) {
    int before = log_.lineCount();
    log_.writeRecordLine(fooZip());
    EXPECT_EQ(log_.lineCount(), before) << i;  // not counted by the writer
    expected += fooLine();
    log_.countRecordLineWrittenElsewhere();
    EXPECT_EQ(log_.lineCount(), i < 17 ? 4 + i : (i - 17) % 20 + 1) << i;
    if (i == 17 || i == 37) expected += lines({""}) + header();
  }
  EXPECT_EQ(logBytes(), expected);
}

// The edge lies at 128 bytes from the end, the mark included: a mark followed by 127 bytes is
// found, one followed by 128 bytes stays. In the first case the cut is made at the earlier of two
// marks, so the later one goes with it.
TEST_F(ActivityLogTest, EndOfFileMarkInTheTailIsCutAway) {
  struct Case {
    std::string name;
    std::string before;   // the log as found
    std::string kept;     // what stays before the new lines
    bool banner = false;  // the log was empty, so it gets the banner
  };
  // Longer than the 128 bytes searched, so a mark placed before it is out of reach.
  const std::string body(300, 'x');
  const Case cases[] = {
      {"mark in the last 128 bytes", body + "\x1a" + "tail\x1amore", body},
      {"mark just inside the stretch", body + "\x1a" + std::string(127, 'y'),
       body},
      {"mark just before the stretch", body + "\x1a" + std::string(128, 'y'),
       body + "\x1a" + std::string(128, 'y')},
      {"mark far before the end", "abc\x1a" + body, "abc\x1a" + body},
      {"short file, mark first",
       "\x1a"
       "old",
       ""},
      {"just a mark: cut to nothing, yet no banner", "\x1a", ""},
      // An empty log (one emptied by hand or by a rotation, or one that
      // another run has only just created) starts like a new one.
      {"empty file", "", lines({kBannerLine, ""}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(logPath(), c.before);
    log_.openActivityLog(kLogName);
    // A log holding just a mark is empty after the cut but was not empty when found, so it counts
    // as an existing log and starts at 2.
    EXPECT_EQ(log_.lineCount(), c.banner ? 4 : 2);
    log_.writeSessionEnd(0, "");
    // For the empty log, kept holds the banner and its empty line, so one expression serves every
    // case.
    EXPECT_EQ(logBytes(),
              c.kept + header() + lines({kSessionBeginLine}) + closing());
  }
}

// Reads the file while the log is still open; a line held in a buffer until the close would be
// missing here.
TEST_F(ActivityLogTest, EachLineIsInTheFileWhenItIsMade) {
  log_.openActivityLog(kLogName);
  std::string expected =
      lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine});
  EXPECT_EQ(logBytes(), expected);
  for (int i = 1; i <= 17; ++i) {
    log_.writeRecordLine(fooZip());
    expected += fooLine();
    if (i == 17) expected += lines({""}) + header();
    ASSERT_EQ(logBytes(), expected) << i;
  }
  log_.writeScanFailureLine("FOO.ZIP", 1);
  expected += lines({scanFailureLine("FOO.ZIP", 1)});
  EXPECT_EQ(logBytes(), expected);
  log_.writeSessionEnd(kExitVirus, "FOO.ZIP");
  EXPECT_EQ(logBytes(), expected + closing() +
                            lines({std::string(kErrorLinePrefix) + "FOO.ZIP"}));
}

TEST_F(ActivityLogTest, FullDiskInTheMiddleOfALineKeepsEveryEarlierLine) {
  const std::string opening =
      lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine});
  // Room for the opening, three record lines and half of a fourth.
  const uint64_t limit = opening.size() + 3 * fooLine().size() + 40;
  // The opening and three record lines fit, and the fourth, 82 bytes with its line end, is broken
  // off after 40.
  env_.failWritesAfter(std::string(kLogName), limit, kErrDiskFull);
  log_.openActivityLog(kLogName);
  for (int i = 0; i < 3; ++i) log_.writeRecordLine(fooZip());
  try {
    log_.writeRecordLine(fooZip());
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrDiskFull);
  }
  std::string whole = opening + fooLine() + fooLine() + fooLine();
  EXPECT_EQ(logBytes(), whole + fooLine().substr(0, 40));

  // The handler's closing block meets the full disk too: the log is closed
  // all the same, nothing written twice.
  try {
    log_.writeSessionEnd(kErrDiskFull, "FOO.ZIP");
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrDiskFull);
  }
  EXPECT_FALSE(log_.isOpen());
  EXPECT_FALSE(log_.identity().valid);
  // The size is still exactly the limit, so the closing block added no byte after the broken line.
  EXPECT_EQ(logBytes().size(), limit);

  // The same object must be usable again after a failed close. The write failure was set for the
  // first log's name, so this one is written in full.
  log_.openActivityLog("OTHER.LOG");
  log_.writeSessionEnd(0, "");
  EXPECT_EQ(readFile(tmp_.at("OTHER.LOG")),
            lines({kBannerLine, ""}) + header() + lines({kSessionBeginLine}) +
                closing());
}

// Two runs on one log, as two nodes have it: the second opening finds the
// first one's lines (no banner, nothing cut), and every line lands whole at
// the end in the order written.
TEST_F(ActivityLogTest, TwoSessionsOnOneLogKeepEachOthersLines) {
  ActivityLog second(env_);
  log_.openActivityLog(kLogName);
  second.openActivityLog(kLogName);
  EXPECT_EQ(log_.lineCount(), 4);
  // The first opening has already filled the log, so this one writes no banner. It still writes
  // its own column header and session-begin line, and each object keeps its own count.
  EXPECT_EQ(second.lineCount(), 2);
  EXPECT_EQ(log_.identity(), second.identity());
  FileOutcome other = fooZip();
  other.logName = "BAR.ARJ";
  std::string otherLine = lines({formatRecordLine(other, kMarch5)});
  log_.writeRecordLine(fooZip());
  second.writeRecordLine(other);
  log_.writeRecordLine(fooZip());
  second.writeSessionEnd(0, "BAR.ARJ");
  log_.writeSessionEnd(0, "FOO.ZIP");
  EXPECT_EQ(logBytes(), lines({kBannerLine, ""}) + header() +
                            lines({kSessionBeginLine}) + header() +
                            lines({kSessionBeginLine}) + fooLine() + otherLine +
                            fooLine() + closing() + closing());
}

// The opening steps wait while another open file holds the log's lock (a
// second node in the middle of its own opening).
TEST_F(ActivityLogTest, OpeningWaitsForTheLogsLock) {
  std::unique_ptr<File> holder =
      real_->openFile(logPath(), OpenMode::kAppendOrCreate);
  holder->lockWhole(LockMode::kExclusive);
  // The opening says on the console that it waits for the lock.
  std::promise<void> waiting;
  // Set before the thread starts, so the waiting message cannot be missed. A promise takes its
  // value once; a second matching line would make set_value throw.
  env_.onConsoleLine([&](std::string_view line) {
    if (line.starts_with("PELLAX: waiting")) waiting.set_value();
  });
  std::thread opener([&] { log_.openActivityLog(kLogName); });
  // Without this wait the check below could run before the opener had even reached the lock, and
  // would then prove nothing.
  waiting.get_future().wait();
  // Still waiting: nothing written yet.
  EXPECT_EQ(logBytes(), "");
  const std::string firstLines = lines({"HOLDER"});
  holder->write(firstLines.data(), firstLines.size());
  holder->close();
  // The opener can go on once the holder has closed its file and so given up the lock. The join
  // must come before log_ is used again, as the thread is working on the same object.
  opener.join();
  log_.writeSessionEnd(0, "");
  // The holder's line made the log non-empty: no banner, nothing cut.
  EXPECT_EQ(logBytes(),
            firstLines + header() + lines({kSessionBeginLine}) + closing());
}

// The lock is taken on a file that is already open, so a failure at this point must both give the
// file up and leave its bytes as they were.
TEST_F(ActivityLogTest, FailedLockOfTheLogIsFatalAndLeavesItClosed) {
  env_.failLock(std::string(kLogName), kErrDeviceFault);
  writeFile(logPath(), "KEPT\r\n");
  try {
    log_.openActivityLog(kLogName);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrDeviceFault);
  }
  EXPECT_FALSE(log_.isOpen());
  EXPECT_EQ(logBytes(), "KEPT\r\n");
}

TEST_F(ActivityLogTest, MissingDirectoryIsPathNotFound) {
  try {
    // Error 3 also shows that the backslash is read as a directory separator; as part of a plain
    // file name it would have let the open create the log.
    log_.openActivityLog("NODIR\\PELLAX.LOG");
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrPathNotFound);
  }
  EXPECT_FALSE(log_.isOpen());
}

// The path given has 84 characters. The log must appear under the first 79, and no file under the
// full name.
TEST_F(ActivityLogTest, PathKeepsItsFirst79Characters) {
  std::string name(79, 'L');
  log_.openActivityLog(name + "EXTRA");
  log_.writeSessionEnd(0, "");
  EXPECT_EQ(readFile(tmp_.at(name)), lines({kBannerLine, ""}) + header() +
                                         lines({kSessionBeginLine}) +
                                         closing());
  EXPECT_FALSE(testing::pathExists(tmp_.at(name + "EXTRA")));
}

TEST_F(ActivityLogTest, WritesWithoutAnOpenLogAreRefused) {
  try {
    log_.writeRecordLine(fooZip());
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrFileNotOpenForOutput);
  }
}

}  // namespace
}  // namespace pellax
