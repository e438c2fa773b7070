/*
 * Runs real children such as sh, cat and printf, so the results come from the system's own exec,
 * signals and redirections. Most tests fill a ProgramStart, call startNativeProgram and look at
 * the ProgramResult or at the file the child wrote; one goes through the environment object
 * instead. The recorded interrupt and the signal handlers belong to the whole process, so the
 * tests that use them share a fixture that resets both.
 */
#include "platform/program_start.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_error.h"
#include "platform/interrupts.h"
#include "platform/run_end.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// A start of /bin/sh -c script (tests only; the product never runs a shell).
ProgramStart shell(std::string script) {
  ProgramStart start;
  start.program = "/bin/sh";
  // The program name is not repeated here, because startNativeProgram puts it in front of args
  // itself.
  start.args = {"-c", std::move(script)};
  return start;
}

// An exit status keeps only its low eight bits, so 256 comes back as 0. A signal other than SIGINT
// is added to 0x200: SIGTERM (15) gives 0x20F and SIGHUP (1) gives 0x201.
TEST(ProgramStartTest, ExitCodeWords) {
  struct Case {
    const char* script;
    uint16_t word;
  } cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"exit 255", 255},
      {"exit 256", 0},
      {"kill -KILL $$", 0x209},
      {"kill -INT $$", 0x102},
      {"kill -TERM $$", 0x20F},
      {"kill -HUP $$", 0x201},
  };
  for (const Case& c : cases) {
    ProgramResult result = startNativeProgram(shell(c.script));
    EXPECT_TRUE(result.started) << c.script;
    // A child that fails or is killed was still started, so startError stays 0 in every case.
    EXPECT_EQ(result.startError, 0) << c.script;
    EXPECT_EQ(result.word, c.word) << c.script;
  }
}

TEST(ProgramStartTest, StartFailures) {
  TempDir dir;
  // This file passes the regular-file check; the missing execute permission only shows when the
  // spawn fails.
  writeFile(dir.at("NOEXEC"), "#!/bin/sh\nexit 0\n");
  chmod(dir.at("NOEXEC").c_str(), 0644);
  // Executable by mode but in no format exec knows, so the mode alone cannot explain the refusal.
  writeFile(dir.at("GARBAGE"), "\x7f\x01not a program");
  chmod(dir.at("GARBAGE").c_str(), 0755);
  // Serves as a path component that is not a directory, which makes FILE/UNDER fail with ENOTDIR.
  writeFile(dir.at("FILE"), "x");
  // The FIFO has execute permission, so its refusal comes from its file type.
  ASSERT_EQ(mkfifo(dir.at("FIFO").c_str(), 0755), 0);
  struct Case {
    std::string program;
    bool searchPath;
    int error;
  } cases[] = {
      {dir.at("MISSING"), false, kErrFileNotFound},
      {dir.at("FILE/UNDER"), false, kErrFileNotFound},
      {"", false, kErrFileNotFound},
      {"pellax-no-such-program", true, kErrFileNotFound},
      {"sh", false, kErrFileNotFound},  // no search along PATH unless asked
      {dir.at("NOEXEC"), false, kErrAccessDenied},
      {dir.at("GARBAGE"), false, kErrAccessDenied},
      {dir.path(), false, kErrAccessDenied},
      {dir.at("FIFO"), false, kErrAccessDenied},
  };
  for (const Case& c : cases) {
    ProgramStart start;
    start.program = c.program;
    start.searchPath = c.searchPath;
    ProgramResult result = startNativeProgram(start);
    EXPECT_FALSE(result.started) << c.program;
    EXPECT_EQ(result.startError, c.error) << c.program;
  }
}

// The same bare name fails in StartFailures, where searchPath is false. Exit code 7 shows that the
// arguments arrived as well.
TEST(ProgramStartTest, SearchPathFindsABareName) {
  ProgramStart start;
  start.program = "sh";
  start.searchPath = true;
  start.args = {"-c", "exit 7"};
  ProgramResult result = startNativeProgram(start);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.word, 7);
}

TEST(ProgramStartTest, Redirections) {
  TempDir dir;
  writeFile(dir.at("IN"), "line one\n");
  ProgramStart start;
  start.program = "/bin/cat";
  start.stdinPath = dir.at("IN");
  start.stdoutPath = dir.at("OUT");
  ASSERT_TRUE(startNativeProgram(start).started);
  ASSERT_TRUE(startNativeProgram(start).started);  // ">" cuts
  // Two runs have written by now; a single line proves that the second one truncated the file.
  EXPECT_EQ(readFile(dir.at("OUT")), "line one\n");
  // The third run keeps the line already there and adds its own, which makes two.
  start.appendStdout = true;
  ASSERT_TRUE(startNativeProgram(start).started);
  EXPECT_EQ(readFile(dir.at("OUT")), "line one\nline one\n");

  // A redirection that cannot be opened: the program does not start.
  start.stdinPath = dir.at("NO-INPUT");
  ProgramResult result = startNativeProgram(start);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, kErrFileNotFound);
  // With the bad input gone, the output path is the only thing left that can fail.
  start.stdinPath.clear();
  start.stdoutPath = dir.at("NO-DIR/OUT");
  EXPECT_FALSE(startNativeProgram(start).started);
}

TEST(ProgramStartTest, ArgumentsAreNeverShellWords) {
  TempDir dir;
  ProgramStart start;
  start.program = "/usr/bin/printf";
  // printf repeats its format for each remaining argument, so a bar marks where each one ends. A
  // shell would have split "a b" into two and replaced $(echo x) with x.
  start.args = {"%s|", "a b", "$(echo x)", ";", ">", "*"};
  start.stdoutPath = dir.at("OUT");
  ASSERT_TRUE(startNativeProgram(start).started);
  EXPECT_EQ(readFile(dir.at("OUT")), "a b|$(echo x)|;|>|*|");
}

TEST(ProgramStartTest, OpenFilesDoNotReachTheChild) {
  TempDir dir;
  writeFile(dir.at("c/SECRET.DAT"), "x");
  pellax::testing::ScopedVariable drive("PELLAX_DRIVE_C", dir.at("c").c_str());
  auto env = makePosixEnv();
  // Both files stay open while the child runs, so a descriptor it inherited would appear in its
  // listing under the file's name.
  auto file = env->openFile("C:\\SECRET.DAT", OpenMode::kRead);
  auto log = env->openFile("C:\\LOG.TXT", OpenMode::kCreate);
  // ls lists its own descriptors with their targets, and its redirected output must be among them.
  ProgramStart start = shell("ls -l /proc/self/fd/");
  start.stdoutPath = dir.at("FDS");
  ASSERT_TRUE(env->startProgram(start).started);
  std::string fds = readFile(dir.at("FDS"));
  EXPECT_NE(fds.find("FDS"), std::string::npos) << fds;  // the listing works
  EXPECT_EQ(fds.find("SECRET.DAT"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("LOG.TXT"), std::string::npos) << fds;
}

// Restores the default disposition of the interrupt signals afterwards.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A record left by an earlier test would make the next start throw after its child ended.
    clearRecordedInterrupt();
    installInterruptHandlers();
  }
  void TearDown() override {
    clearRecordedInterrupt();
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) signal(signo, SIG_DFL);
  }
};

TEST_F(InterruptTest, InterruptWhileAChildRunsEndsTheRunAfterIt) {
  TempDir dir;
  // The child interrupts PELLAX, then waits long; the interrupt is passed on
  // to it, so the start ends promptly with 255.
  ProgramStart start = shell("kill -TERM $PPID; exec sleep 30");
  try {
    startNativeProgram(start);
    // Without this line a start that returned normally would skip the checks below and go
    // unnoticed.
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kExitInterrupted);
    EXPECT_EQ(end.report(), "PELLAX: interrupted");
  }
  // Throwing does not clear the record, which is why TearDown has to.
  EXPECT_EQ(recordedInterrupt(), SIGTERM);
}

TEST_F(InterruptTest, CheckInterruptThrowsOnlyAfterOne) {
  EXPECT_NO_THROW(checkInterrupt());
  // raise returns only after the handler has run, so the record can be read at once.
  raise(SIGINT);
  EXPECT_EQ(recordedInterrupt(), SIGINT);
  try {
    checkInterrupt();
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 255);
  }
}

}  // namespace
}  // namespace pellax
