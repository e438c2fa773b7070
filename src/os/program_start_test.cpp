#include "os/program_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "os/confinement.h"
#include "os/interrupts.h"
#include "os/posix_system.h"
#include "os/program_types.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

namespace fs = std::filesystem;
using pellax::testing::makeDirectories;
using pellax::testing::pathExists;
using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// A start of /bin/sh -c script (tests only; the product never runs a shell).
ProgramStart shell(std::string script) {
  ProgramStart start;
  start.program = "/bin/sh";
  start.args = {"-c", std::move(script)};
  return start;
}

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
    EXPECT_EQ(result.startError, 0) << c.script;
    EXPECT_EQ(result.word, c.word) << c.script;
  }
}

TEST(ProgramStartTest, StartFailures) {
  TempDir dir;
  writeFile(dir.at("NOEXEC"), "#!/bin/sh\nexit 0\n");
  chmod(dir.at("NOEXEC").c_str(), 0644);
  writeFile(dir.at("GARBAGE"), "\x7f\x01not a program");
  chmod(dir.at("GARBAGE").c_str(), 0755);
  writeFile(dir.at("FILE"), "x");
  ASSERT_EQ(mkfifo(dir.at("FIFO").c_str(), 0755), 0);
  struct Case {
    std::string program;
    bool searchPath;
    int error;
  } cases[] = {
      {dir.at("MISSING"), false, kProgramNotFound},
      {dir.at("FILE/UNDER"), false, kProgramNotFound},
      {"", false, kProgramNotFound},
      {"pellax-no-such-program", true, kProgramNotFound},
      {"sh", false, kProgramNotFound},  // no search along PATH unless asked
      {dir.at("NOEXEC"), false, kProgramNotStartable},
      {dir.at("GARBAGE"), false, kProgramNotStartable},
      {dir.path(), false, kProgramNotStartable},
      {dir.at("FIFO"), false, kProgramNotStartable},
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
  EXPECT_EQ(readFile(dir.at("OUT")), "line one\n");
  start.appendStdout = true;
  ASSERT_TRUE(startNativeProgram(start).started);
  EXPECT_EQ(readFile(dir.at("OUT")), "line one\nline one\n");

  // A redirection that cannot be opened: the program does not start.
  start.stdinPath = dir.at("NO-INPUT");
  ProgramResult result = startNativeProgram(start);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, kProgramNotFound);
  start.stdinPath.clear();
  start.stdoutPath = dir.at("NO-DIR/OUT");
  EXPECT_FALSE(startNativeProgram(start).started);
}

TEST(ProgramStartTest, ArgumentsAreNeverShellWords) {
  TempDir dir;
  ProgramStart start;
  start.program = "/usr/bin/printf";
  start.args = {"%s|", "a b", "$(echo x)", ";", ">", "*"};
  start.stdoutPath = dir.at("OUT");
  ASSERT_TRUE(startNativeProgram(start).started);
  EXPECT_EQ(readFile(dir.at("OUT")), "a b|$(echo x)|;|>|*|");
}

TEST(ProgramStartTest, OpenFilesDoNotReachTheChild) {
  TempDir dir;
  writeFile(dir.at("c/SECRET.DAT"), "x");
  PosixSystem system;
  auto file = system.openFile(dir.at("c/SECRET.DAT"), OpenMode::kRead);
  auto log = system.openFile(dir.at("c/LOG.TXT"), OpenMode::kCreate);
  ProgramStart start = shell("ls -l /proc/self/fd/");
  start.stdoutPath = dir.at("FDS");
  ASSERT_TRUE(system.startProgram(start).started);
  std::string fds = readFile(dir.at("FDS"));
  EXPECT_NE(fds.find("FDS"), std::string::npos) << fds;  // the listing works
  EXPECT_EQ(fds.find("SECRET.DAT"), std::string::npos) << fds;
  EXPECT_EQ(fds.find("LOG.TXT"), std::string::npos) << fds;
}

// The fields of /proc/PID/stat after the name: state, ppid, pgrp, session,
// tty_nr.
struct ProcessStat {
  long parent = 0, group = 0, session = 0, terminal = 0;
};
ProcessStat statOf(const std::string& text) {
  ProcessStat stat;
  size_t close = text.rfind(')');
  char state;
  sscanf(text.c_str() + close + 1, " %c %ld %ld %ld %ld", &state, &stat.parent,
         &stat.group, &stat.session, &stat.terminal);
  return stat;
}

bool alive(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

// A contained program (ownSession) leads a session and group of its own, has
// no terminal and /dev/null as standard input; otherwise it shares PELLAX's
// group and standard input.
TEST(ProgramStartTest, OwnSessionGroupNullInputAndNoTerminal) {
  TempDir dir;
  for (bool own : {true, false}) {
    SCOPED_TRACE(own);
    ProgramStart start = shell(
        "echo $$; cat /proc/$$/stat; readlink /proc/$$/fd/0 /proc/$$/fd/1");
    start.ownSession = own;
    start.stdoutPath = dir.at("OUT");
    ASSERT_TRUE(startNativeProgram(start).started);
    std::vector<std::string> lines;
    std::string out = readFile(dir.at("OUT"));
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos;
         at = end + 1) {
      lines.push_back(out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u) << out;
    long pid = std::stol(lines[0]);
    ProcessStat stat = statOf(lines[1]);
    const std::string& input = lines[2];
    EXPECT_EQ(lines[3], dir.at("OUT"));
    if (own) {
      EXPECT_EQ(stat.group, pid);
      EXPECT_EQ(stat.session, pid);
      EXPECT_EQ(stat.terminal, 0);
      EXPECT_EQ(input, "/dev/null");
    } else {
      EXPECT_EQ(stat.group, getpgrp());
      EXPECT_EQ(stat.session, getsid(0));
      char mine[PATH_MAX] = {};
      ssize_t n = readlink("/proc/self/fd/0", mine, sizeof mine - 1);
      EXPECT_EQ(input, std::string(mine, n > 0 ? static_cast<size_t>(n) : 0));
    }
  }
}

// Whatever a contained program leaves running is gone when its start
// returns: its group, and what left the group with a session of its own
// (PELLAX is their subreaper). Without ownSession nothing is killed: the
// command interpreter's commands stay in its group, for its own end.
TEST(ProgramStartTest, WhatAContainedProgramLeavesIsKilled) {
  TempDir dir;
  const std::string pids = dir.at("PIDS");
  struct Case {
    const char* name;
    std::string script;
    bool own;
    bool survives;
  } cases[] = {
      {"in the group", "sleep 60 & echo $! > " + pids, true, false},
      {"own session", "setsid sleep 60 & echo $! > " + pids, true, false},
      {"orphaned in its own session",
       "(setsid sh -c 'echo $$ > " + pids +
           "; exec sleep 60' & ); while [ ! -s " + pids +
           " ]; do sleep 0.01; done",
       true, false},
      {"many at once",
       "for i in 1 2 3 4 5 6 7 8; do setsid sleep 60 & echo $! >> " + pids +
           "; sleep 60 & echo $! >> " + pids + "; done",
       true, false},
      {"not contained", "sleep 60 & echo $! > " + pids, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(pids.c_str());
    ProgramStart start = shell(c.script);
    start.ownSession = c.own;
    ProgramResult result = startNativeProgram(start);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.word, 0);
    std::string text = readFile(pids);
    for (size_t at = 0; at < text.size();) {
      pid_t pid = static_cast<pid_t>(std::stol(text.substr(at)));
      at = text.find('\n', at) + 1;
      EXPECT_EQ(alive(pid), c.survives) << pid;
      if (c.survives) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);  // no child left at all
  EXPECT_EQ(errno, ECHILD);
}

// A contained program still running after the time-out gets SIGTERM, and
// SIGKILL after the grace period; its word is the signal's, never 0.
TEST(ProgramStartTest, TimeOutEndsTheProgramWithTheSignalsWord) {
  struct Case {
    const char* script;
    bool timedOut;
    uint16_t word;
  } cases[] = {
      {"exit 3", false, 3},
      {"exec sleep 60", true, 0x20F},
      {"trap '' TERM; sleep 60", true, 0x209},               // ignores SIGTERM
      {"trap 'exit 0' TERM; sleep 60 & wait", true, 0x20F},  // exits "clean"
  };
  StartLimits limits;
  limits.timeoutSeconds = 1;
  for (const Case& c : cases) {
    ProgramStart start = shell(c.script);
    start.ownSession = true;
    ProgramResult result = startNativeProgram(start, limits);
    EXPECT_TRUE(result.started) << c.script;
    EXPECT_EQ(result.timedOut, c.timedOut) << c.script;
    EXPECT_EQ(result.word, c.word) << c.script;
  }
  // Only contained programs are timed.
  ProgramStart start = shell("sleep 1.5");
  ProgramResult result = startNativeProgram(start, limits);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.word, 0);
}

// An unpacker (a confined start) that writes a file past the size limit is
// ended by SIGXFSZ, the word the nested unpack reads as MAXBYTES, and the
// file stops at the limit; other starts are not limited.
TEST(ProgramStartTest, FileSizeLimitEndsAConfinedStartThatWritesPastIt) {
  TempDir dir;
  StartLimits limits;
  limits.unpackerFileSizeLimit = 64 * 1024;
  ProgramStart start =
      shell("exec head -c 200000 /dev/zero > '" + dir.at("BIG") + "'");
  start.ownSession = true;
  start.confined = true;
  ProgramResult result = startNativeProgram(start, limits);
  EXPECT_EQ(result.word, kFileSizeLimitWord);
  EXPECT_EQ(fs::file_size(dir.at("BIG")), 64u * 1024);
  start.confined = false;
  result = startNativeProgram(start, limits);
  EXPECT_EQ(result.word, 0);
  EXPECT_EQ(fs::file_size(dir.at("BIG")), 200000u);
}

// Blocks reserved past a file's end escape the size limit, so a confined
// start may not reserve any: fallocate fails (EOPNOTSUPP) and the file holds
// nothing; posix_fallocate writes instead, within the limit. Other starts
// are not limited.
TEST(ProgramStartTest, ConfinedStartsReserveNoBlocksPastTheSizeLimit) {
  TempDir dir;
  StartLimits limits;
  limits.unpackerFileSizeLimit = 64 * 1024;
  const std::string file = dir.at("RESERVED");
  for (bool confined : {true, false}) {
    SCOPED_TRACE(confined);
    writeFile(file, "");
    ProgramStart start = shell("exec fallocate -n -l 100M '" + file + "'");
    start.ownSession = true;
    start.confined = confined;
    ProgramResult result = startNativeProgram(start, limits);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.word == 0, !confined) << result.word;
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_blocks == 0, confined) << info.st_blocks;
    EXPECT_EQ(info.st_size, 0);
  }
  // posix_fallocate (fallocate -x) falls back to writing: stopped at the
  // limit.
  ProgramStart start = shell("exec fallocate -x -l 1M '" + file + "'");
  start.ownSession = true;
  start.confined = true;
  fs::remove(file);
  EXPECT_EQ(startNativeProgram(start, limits).word, kFileSizeLimitWord);
  EXPECT_LE(fs::file_size(file), 64u * 1024);
}

// A relayed start: every byte the program writes to its standard output
// and standard error is handed on, in order; nothing reaches PELLAX's own
// descriptors, and no other descriptor PELLAX holds reaches the program.
TEST(ProgramStartTest, RelayHandsOnTheProgramsOutput) {
  struct Case {
    const char* name;
    std::string script;
    bool ownSession;
    std::string relayed;
  } cases[] = {
      {"lines", "echo one; echo two", true, "one\ntwo\n"},
      {"an open last line", "printf 'no end'", true, "no end"},
      {"standard error too", "echo out; sleep 0.1; echo err >&2", true,
       "out\nerr\n"},
      {"in pieces over time",
       "printf a; sleep 0.1; printf b; sleep 0.1; echo c", true, "abc\n"},
      {"more than a pipe holds", "head -c 150000 /dev/zero | tr '\\0' x", true,
       std::string(150000, 'x')},
      {"an uncontained program", "echo plain", false, "plain\n"},
      {"no inherited descriptor",
       "ls /proc/self/fd | sort -n | tr '\\n' ' '; { echo x >&5; } 2>/dev/null "
       "|| echo closed",
       true, "0 1 2 3 closed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    OutputRelay relay;
    relay.pass = [&](std::string_view bytes) { got += bytes; };
    ProgramStart start = shell(c.script);
    start.ownSession = c.ownSession;
    // PELLAX's own standard error goes to a file for the time of the start,
    // and another descriptor is open without close-on-exec.
    TempDir dir;
    int saved = dup(STDERR_FILENO);
    int file = open(dir.at("STDERR").c_str(), O_WRONLY | O_CREAT, 0600);
    dup2(file, STDERR_FILENO);
    close(file);
    int extra = open(dir.at("EXTRA").c_str(), O_WRONLY | O_CREAT, 0600);
    int five = fcntl(extra, F_DUPFD, 200);  // inherited: no close-on-exec
    close(extra);
    ProgramResult result = startNativeProgram(start, {}, &relay);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(five);
    EXPECT_TRUE(result.started);
    EXPECT_EQ(got, c.relayed);
    EXPECT_EQ(readFile(dir.at("STDERR")), "");
    EXPECT_EQ(readFile(dir.at("EXTRA")), "");
  }
}

// The relay never holds the start up: a process left behind that keeps the
// pipe open (one not contained, so not killed) does not make the start wait
// for it; the time-out and a redirected standard output work as without it.
TEST(ProgramStartTest, RelayNeverHoldsTheStartUp) {
  std::string got;
  OutputRelay relay;
  relay.pass = [&](std::string_view bytes) { got += bytes; };
  TempDir dir;

  ProgramStart straggler =
      shell("echo now; (sleep 2; echo later) & echo $! > " + dir.at("PID"));
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(startNativeProgram(straggler, {}, &relay).started);
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::milliseconds(1500));
  EXPECT_EQ(got, "now\n");
  pid_t pid = static_cast<pid_t>(std::stol(readFile(dir.at("PID"))));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);

  got.clear();
  StartLimits limits;
  limits.timeoutSeconds = 1;
  ProgramStart endless = shell("echo start; exec sleep 60");
  endless.ownSession = true;
  ProgramResult result = startNativeProgram(endless, limits, &relay);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.word, 0x20F);
  EXPECT_EQ(got, "start\n");

  got.clear();
  ProgramStart redirected = shell("echo into the file");
  redirected.stdoutPath = dir.at("OUT");
  EXPECT_TRUE(startNativeProgram(redirected, {}, &relay).started);
  EXPECT_EQ(got, "");
  EXPECT_EQ(readFile(dir.at("OUT")), "into the file\n");
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(ProgramStartTest, DirectoryIsTheChildsCurrentDirectory) {
  TempDir dir;
  makeDirectories(dir.at("SUB"));
  writeFile(dir.at("BIN/TOOL.SH"), "#!/bin/sh\npwd\n");
  chmod(dir.at("BIN/TOOL.SH").c_str(), 0755);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);  // TempDir restores it
  ProgramStart start;
  start.program = "BIN/TOOL.SH";  // relative: from PELLAX's directory
  start.directory = dir.at("SUB");
  start.stdoutPath = "OUT";  // so is a redirection
  ASSERT_TRUE(startNativeProgram(start).started);
  EXPECT_EQ(readFile(dir.at("OUT")), dir.at("SUB") + "\n");
  start.directory = dir.at("MISSING");
  ProgramResult result = startNativeProgram(start);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, kProgramNotFound);
}

// A redirection from a FIFO that nobody writes does not hold the start (and
// PELLAX, which waits for the child's exec) in the open.
TEST(ProgramStartTest, RedirectionFromAFifoDoesNotBlockTheStart) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.at("FIFO").c_str(), 0644), 0);
  ProgramStart start;
  start.program = "/bin/true";
  start.stdinPath = dir.at("FIFO");
  ProgramResult result = startNativeProgram(start);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.word, 0);
  // A FIFO that nobody reads cannot take the output: not started.
  start.stdinPath.clear();
  start.stdoutPath = dir.at("FIFO");
  result = startNativeProgram(start);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, kProgramNotStartable);
}

TEST(ProgramStartTest, ConfinedStartsWriteOnlyBeneathTheDirectory) {
  if (confinementAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir dir;
  makeDirectories(dir.at("WORK"));
  std::string why;
  int ruleset = makeConfinementRuleset(dir.at("WORK"), &why);
  ASSERT_GE(ruleset, 0) << why;
  StartLimits limits;
  limits.confineDirectory = dir.at("WORK");
  limits.landlock = true;
  for (bool confined : {true, false}) {
    SCOPED_TRACE(confined);
    unlink(dir.at("OUTSIDE").c_str());
    ProgramStart start = shell(
        "echo in > WORK/INSIDE; echo out > OUTSIDE; "
        "echo null > /dev/null");
    start.directory = dir.path();
    start.ownSession = true;
    start.confined = confined;
    ASSERT_TRUE(startNativeProgram(start, limits).started);
    EXPECT_EQ(readFile(dir.at("WORK/INSIDE")), "in\n");
    EXPECT_EQ(pathExists(dir.at("OUTSIDE")), !confined);
  }
  // A ruleset the kernel refuses: the program does not start unconfined.
  int notARuleset = open("/dev/null", O_RDONLY | O_CLOEXEC);
  limits.confineDirectory = dir.at("MISSING");
  ProgramStart start = shell("exit 0");
  start.confined = true;
  ProgramResult result = startNativeProgram(start, limits);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.startError, kProgramNotStartable);
  close(notARuleset);
  close(ruleset);
}

// Whatever PELLAX was started with and whatever it catches itself, a program
// starts with every signal at its default action and none blocked.
TEST(ProgramStartTest, ProgramStartsWithDefaultSignalsAndNoneBlocked) {
  for (bool handlers : {false, true}) {
    SCOPED_TRACE(handlers ? "interrupt handlers installed" : "no handlers");
    TempDir dir;
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(signo, SIG_IGN);
    if (handlers) installInterruptHandlers();
    for (bool ownSession : {false, true}) {
      ProgramStart start;
      start.program = "/bin/grep";
      start.args = {"-E", "^Sig(Blk|Ign)", "/proc/self/status"};
      start.stdoutPath = dir.at("OUT");
      start.ownSession = ownSession;
      ASSERT_TRUE(startNativeProgram(start).started);
      EXPECT_EQ(readFile(dir.at("OUT")),
                "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
    }
    removeInterruptHandlers();
    signal(SIGPIPE, SIG_DFL);
  }
}

// Restores the default disposition of the interrupt signals afterwards.
class InterruptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearRecordedInterrupt();
    installInterruptHandlers();
  }
  void TearDown() override {
    clearRecordedInterrupt();
    removeInterruptHandlers();
  }
};

TEST_F(InterruptTest, InterruptWhileAChildRunsEndsTheRunAfterIt) {
  TempDir dir;
  // The child interrupts PELLAX, then waits long; the interrupt is passed on
  // to it, so the start ends promptly with 255.
  ProgramStart start = shell("kill -TERM $PPID; exec sleep 30");
  try {
    startNativeProgram(start);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), kExitInterrupted);
    EXPECT_EQ(end.report(), "PELLAX: interrupted");
  }
  EXPECT_EQ(recordedInterrupt(), SIGTERM);
}

// A contained program that ignores every interrupt signal still ends within
// the grace period: SIGTERM to its group, then SIGKILL.
TEST_F(InterruptTest, InterruptEndsAProgramThatIgnoresIt) {
  TempDir dir;
  ProgramStart start =
      shell("trap '' INT TERM HUP; kill -TERM $PPID; sleep 60 & echo $! > " +
            dir.at("PID") + "; wait");
  start.ownSession = true;
  EXPECT_THROW(startNativeProgram(start), RunEnd);
  EXPECT_FALSE(alive(static_cast<pid_t>(std::stol(readFile(dir.at("PID"))))));
}

// A wait that sleeps in the system cannot look at the wake descriptor: an
// interrupt that comes just before it sleeps sends the child SIGTERM itself
// and sets the alarm that ends the grace period, so the sleep ends either
// way.
TEST_F(InterruptTest, AnInterruptBeforeASleepingWaitEndsItsChild) {
  // As for a started program, the child has replaced itself (its end of
  // the pipe, closed on exec, reads as the end) before the wait begins.
  int started[2];
  ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 0);
  close(started[0]);
  setInterruptTarget(child, 1);
  raise(SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(interruptGraceOver());
  while (!interruptGraceOver()) pause();  // the alarm ends the grace period
  setInterruptTarget(0, 0);
  cancelInterruptAlarm();
  EXPECT_FALSE(interruptGraceOver());
}

TEST_F(InterruptTest, InterruptBeforeTheStartStartsNothing) {
  TempDir dir;
  raise(SIGINT);
  ProgramStart start;
  start.program = "/usr/bin/touch";
  start.args = {dir.at("STARTED")};
  EXPECT_THROW(startNativeProgram(start), RunEnd);
  EXPECT_FALSE(pathExists(dir.at("STARTED")));
}

TEST_F(InterruptTest, WakeDescriptorIsReadableOnceInterrupted) {
  int wake = interruptWakeDescriptor();
  ASSERT_GE(wake, 0);
  struct pollfd fd = {wake, POLLIN, 0};
  EXPECT_EQ(poll(&fd, 1, 0), 0);
  raise(SIGHUP);
  EXPECT_EQ(poll(&fd, 1, 0), 1);
  EXPECT_EQ(recordedInterrupt(), SIGHUP);
  clearRecordedInterrupt();
  EXPECT_EQ(poll(&fd, 1, 0), 0);
}

TEST_F(InterruptTest, CheckInterruptThrowsOnlyAfterOne) {
  EXPECT_NO_THROW(checkInterrupt());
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
