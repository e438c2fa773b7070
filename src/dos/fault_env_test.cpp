/*
 * Checks that a FaultEnv fails the operations it was told to fail, records what passes through it,
 * and leaves the rest to the Env beneath. Each test sets up its faults, drives the FaultEnv with
 * DOS paths, and then looks at the in-memory tree or system under it to see what really arrived.
 * Faults show as a thrown RunEnd, whose exit code and sometimes report are compared. The fixture's
 * system and Env must be in place before a test builds its FaultEnv on them.
 */
#include "testing/fault_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "testing/memory_system.h"
#include "testing/run_checks.h"
#include "testing/test_env.h"

namespace pellax::testing {
namespace {

// The FaultEnv over a DOS view over the in-memory system, drive C at
// /srv/c: what it fails and records is its own, all else the Env's beneath.
class FaultEnvTest : public ::testing::Test {
 protected:
  // Drive C needs its directory in the tree; at("c") gives /srv/c, so C:\LOG.TXT is
  // /srv/c/LOG.TXT.
  FaultEnvTest() {
    system_.tree().addDirectory(at("c"));
    real_ = makeTestEnv(system_, {{'C', at("c")}});
  }
  static std::string at(std::string_view relative) {
    return "/srv/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().addFile(path, contents);
  }
  std::string readFile(const std::string& path) {
    return system_.tree().contents(path);
  }
  // Declared before real_, which is built over it, so that real_ is destroyed first.
  MemorySystem system_;
  std::unique_ptr<Env> real_;
};

TEST_F(FaultEnvTest, WritesFailOnceTheLimitIsCrossed) {
  FaultEnv env(*real_);
  // The pattern is lower case and has no drive, yet it has to match C:\LOG.TXT.
  env.failWritesAfter("\\log.txt", 8, kErrDiskFull);
  auto file = env.openFile("C:\\LOG.TXT", OpenMode::kCreate);
  file->write("12345", 5);
  file->close();
  file = env.openFile("C:\\LOG.TXT", OpenMode::kAppend);  // counted on
  try {
    file->write("67890", 5);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kErrDiskFull);
    EXPECT_EQ(end.report(),
              "PELLAX: error 101 (disk full) writing C:\\LOG.TXT [" +
                  at("c/LOG.TXT") + "]");
  }
  file.reset();
  // The first write used 5 of the 8 bytes, so 3 of the next 5, "678", still go in before the
  // failure.
  EXPECT_EQ(readFile(at("c/LOG.TXT")), "12345678");  // a short write

  // Other files are not touched.
  file = env.openFile("C:\\OTHER.TXT", OpenMode::kCreate);
  // endCode gives -1 when no RunEnd comes. Ten bytes would cross the limit of 8 if it counted for
  // this path.
  EXPECT_EQ(endCode([&] { file->write("1234567890", 10); }), -1);
  file->close();
  EXPECT_EQ(readFile(at("c/OTHER.TXT")), "1234567890");
}

TEST_F(FaultEnvTest, TheNthWriteFailsHalfWritten) {
  FaultEnv env(*real_);
  env.failWrite("\\TEXT.TXT", 2, kErrDiskFull);
  auto file = env.openFile("C:\\TEXT.TXT", OpenMode::kCreate);
  file->write("abcd", 4);
  file->close();
  file = env.openFile("C:\\TEXT.TXT", OpenMode::kAppend);  // counted on
  std::string report;
  // The second write to the path fails although it is the first on this File: the count outlives
  // the close and reopening.
  EXPECT_EQ(endCode([&] { file->write("efgh", 4); }, &report), kErrDiskFull);
  EXPECT_EQ(report, "PELLAX: error 101 (disk full) writing C:\\TEXT.TXT [" +
                        at("c/TEXT.TXT") + "]");
  EXPECT_EQ(endCode([&] { file->writeAt(0, "AB", 2); }), -1);  // the third
  file->close();
  // Half of "efgh" is "ef". The "AB" meant for offset 0 stands at the end because the file is open
  // for appending.
  EXPECT_EQ(readFile(at("c/TEXT.TXT")), "abcdefAB");
}

TEST_F(FaultEnvTest, TruncateFailsForTheModeGivenOnly) {
  writeFile(at("c/TEXT.TXT"), "abcdef");
  FaultEnv env(*real_);
  env.failTruncate("TEXT.TXT", OpenMode::kAppend, kErrAccessDenied);
  auto append = env.openFile("C:\\TEXT.TXT", OpenMode::kAppend);
  EXPECT_EQ(endCode([&] { append->truncate(2); }), kErrAccessDenied);
  append->close();
  EXPECT_EQ(readFile(at("c/TEXT.TXT")), "abcdef");
  auto inPlace = env.openFile("C:\\TEXT.TXT", OpenMode::kReadWrite);
  // The same path opened in another mode is cut to 2 bytes, so the fault depends on the mode and
  // not on the path alone.
  EXPECT_EQ(endCode([&] { inPlace->truncate(2); }), -1);
  inPlace->close();
  EXPECT_EQ(readFile(at("c/TEXT.TXT")), "ab");
}

TEST_F(FaultEnvTest, ReadsAndOpensFail) {
  writeFile(at("c/FILES.RA"), "record");
  writeFile(at("c/CONFIG.RA"), "config");
  FaultEnv env(*real_);
  env.failReads("FILES.RA", kErrDeviceFault);
  // Forward slashes and lower case must still match C:\CONFIG.RA.
  env.failOpen("c:/config.ra", kErrAccessDenied);
  auto file = env.openFile("C:\\FILES.RA", OpenMode::kRead);
  char buf[6];
  EXPECT_EQ(endCode([&] { file->read(buf, 6); }), kErrDeviceFault);
  // The fault stays in force after the first failed read and covers reads at an offset as well.
  EXPECT_EQ(endCode([&] { file->readRecord(0, buf, 6); }), kErrDeviceFault);
  EXPECT_EQ(endCode([&] { env.openFile("C:\\CONFIG.RA", OpenMode::kRead); }),
            kErrAccessDenied);
  EXPECT_EQ(endCode([&] { env.openFile("C:\\MISSING", OpenMode::kRead); }),
            kErrFileNotFound);  // the real failure comes through
}

TEST_F(FaultEnvTest, ConsoleClockVariablesAndPrograms) {
  FaultEnv env(*real_);
  env.writeConsole("one");
  env.clearConsole();
  env.writeConsole("two");
  // Clearing is counted but does not drop the lines written before it.
  EXPECT_EQ(env.consoleLines(), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(env.clearCount(), 1);

  LocalTime time;
  time.day = 3;
  time.month = 7;
  time.hour = 12;
  time.minute = 5;
  time.second = 9;
  env.setLocalTime(time);
  EXPECT_EQ(env.localTime().day, 3);
  EXPECT_EQ(env.localTime().second, 9);

  env.setVariable("PELLAX", "C:\\HOME");
  EXPECT_EQ(env.getVariable("PELLAX"), "C:\\HOME");

  ProgramResult virus;
  virus.started = true;
  virus.word = 1;
  // "SCAN" has to match the program /opt/scan, so that start is answered from here; /bin/true has
  // no such result and goes on to the system.
  env.setProgramResult("SCAN", virus);
  ProgramStart scan;
  scan.program = "/opt/scan";
  EXPECT_EQ(env.startProgram(scan).word, 1);
  system_.setProgramWord("/bin/true", 0);
  ProgramStart real;
  real.program = "/bin/true";
  EXPECT_TRUE(env.startProgram(real).started);
  // ASSERT rather than EXPECT, because the next line indexes the list.
  ASSERT_EQ(env.programStarts().size(), 2u);
  EXPECT_EQ(env.programStarts()[0].program, "/opt/scan");
  // The answered start never reached the system; the other did.
  ASSERT_EQ(system_.programStarts().size(), 1u);
  EXPECT_EQ(system_.programStarts()[0].program, "/bin/true");

  // Everything else reaches the Env beneath.
  EXPECT_EQ(env.nativePath("C:\\X"), at("c/X"));
  EXPECT_TRUE(env.directoryExists("C:\\"));
}

TEST_F(FaultEnvTest, DeleteAndEmptyingFail) {
  writeFile(at("c/A.ZIP"), "x");
  FaultEnv env(*real_);
  env.failDelete("A.ZIP", kErrAccessDenied);
  env.failEmptying(kErrAccessDenied);
  EXPECT_THROW(env.deleteFile("C:\\A.ZIP"), RunEnd);
  EXPECT_THROW(env.emptyCurrentDirectory({}), RunEnd);
  system_.setCurrentDirectory(at("c"));
  std::unique_ptr<HeldDirectory> held = env.holdCurrentDirectory("C:\\");
  // The fault must also reach emptying through the held directory, not just the Env's own method.
  EXPECT_THROW(held->empty({}), RunEnd);
  EXPECT_NE(system_.tree().find(at("c/A.ZIP")), nullptr);
  // Listing still works on the held directory, and the file is there after three failed attempts
  // to remove it.
  EXPECT_EQ(held->listAsStored(), std::vector<std::string>{"A.ZIP"});
}

}  // namespace
}  // namespace pellax::testing
