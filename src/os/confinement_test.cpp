/*
 * Checks the Landlock rulesets against the running kernel and the report against facts written by
 * hand. The kernel cases build one ruleset over a work directory, run each operation in its own
 * confined child and turn the child's exit code into an outcome. The parent stays unconfined, so
 * it can look afterwards at the files the children were meant to leave alone. These tests skip
 * themselves where the kernel has no Landlock, while the report test needs no kernel support, as
 * its function works on the facts alone.
 */
#include "os/confinement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::makeDirectories;
using pellax::testing::readFile;
using pellax::testing::TempDir;
using pellax::testing::writeFile;

// How an operation of a confined process ended.
enum Outcome { kAllowed = 0, kDenied = 1, kOtherError = 2 };

// Runs op in a forked child confined by the ruleset; gives its outcome.
Outcome confined(int ruleset, const std::function<int()>& op) {
  // A ruleset cannot be taken off a process again, so each operation needs a child of its own;
  // applied here, it would confine the test program and every later case.
  pid_t pid = fork();
  if (pid == 0) {
    // 3 is none of the outcomes, so a child that could not be confined matches no expected value
    // and the case fails. _exit also keeps the child from flushing output buffers copied from the
    // parent.
    if (enterConfinement(ruleset) != 0) _exit(3);
    int rc = op();
    if (rc == 0) _exit(kAllowed);
    // errno is still that of the call that failed in op. Landlock refuses file access with EACCES,
    // a signal out of scope with EPERM, and may refuse a rename or link into another directory
    // with EXDEV. Others, such as ENOENT, show a broken case, not a refusal.
    _exit(errno == EACCES || errno == EPERM || errno == EXDEV ? kDenied
                                                              : kOtherError);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code; it must not pass for a refusal.
  return WIFEXITED(status) ? static_cast<Outcome>(WEXITSTATUS(status))
                           : kOtherError;
}

int writeTo(const std::string& path, int flags) {
  // Without O_CREAT in flags the file must already be there, or the case ends as kOtherError
  // through ENOENT.
  int fd = open(path.c_str(), O_WRONLY | flags, 0644);
  if (fd < 0) return -1;
  ssize_t put = write(fd, "x", 1);
  close(fd);
  return put == 1 ? 0 : -1;
}

TEST(ConfinementTest, ChangesOnlyBeneathTheDirectoryReadsOnlyWhereAllowed) {
  int abi = confinementAbi();
  if (abi == 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir dir;
  const std::string in = dir.at("WORK"), out = dir.at("HOST");
  writeFile(in + "/F.TXT", "inside");
  writeFile(in + "/SUB/G.TXT", "inside");
  writeFile(out + "/F.TXT", "outside");
  std::string why;
  // The rule is made by opening the directory, so WORK must exist by now. HOST lies beside it and
  // gets no rule.
  int ruleset = makeConfinementRuleset(in, &why);
  ASSERT_GE(ruleset, 0) << why;

  struct Case {
    const char* name;
    std::function<int()> op;
    Outcome outcome;
    int minAbi = 1;  // the kernel must know the right to check it
  } cases[] = {
      {"create inside", [&] { return writeTo(in + "/NEW", O_CREAT); },
       kAllowed},
      {"write inside", [&] { return writeTo(in + "/F.TXT", O_TRUNC); },
       kAllowed},
      {"mkdir, fifo, link inside",
       [&] {
         // The bitwise or runs all three calls, where || would stop at the first failure; one -1
         // makes the result nonzero.
         return mkdir((in + "/D").c_str(), 0755) |
                mkfifo((in + "/P").c_str(), 0644) |
                symlink("F.TXT", (in + "/L").c_str());
       },
       kAllowed},
      {"rename within",
       [&] {
         // SUB is another directory, so this needs the REFER right, which ABI 1 lacks. The case
         // follows "write inside", which still needs F.TXT in its old place.
         return rename((in + "/F.TXT").c_str(), (in + "/SUB/H.TXT").c_str());
       },
       kAllowed, 2},
      {"remove inside", [&] { return unlink((in + "/SUB/G.TXT").c_str()); },
       kAllowed},
      {"write /dev/null", [&] { return writeTo("/dev/null", O_TRUNC); },
       kAllowed},
      // Reading: the system's program trees and the work directory only.
      {"read outside",
       [&] {
         int fd = open((out + "/F.TXT").c_str(), O_RDONLY);
         return fd < 0 ? -1 : close(fd);
       },
       kDenied},
      {"read the system's trees",
       [&] {
         int fd = open("/etc/passwd", O_RDONLY);
         return fd < 0 ? -1 : close(fd) | access("/usr/bin/env", X_OK);
       },
       kAllowed},
      {"read inside",
       [&] {
         // NEW was made by the first case; the cases share one tree and depend on their order.
         int fd = open((in + "/NEW").c_str(), O_RDONLY);
         return fd < 0 ? -1 : close(fd);
       },
       kAllowed},
      {"create outside", [&] { return writeTo(out + "/NEW", O_CREAT); },
       kDenied},
      {"write outside", [&] { return writeTo(out + "/F.TXT", O_APPEND); },
       kDenied},
      {"truncate outside",
       [&] { return truncate((out + "/F.TXT").c_str(), 0); }, kDenied, 3},
      {"mkdir outside", [&] { return mkdir((out + "/D").c_str(), 0755); },
       kDenied},
      {"symlink outside",
       [&] { return symlink("/etc/passwd", (out + "/L").c_str()); }, kDenied},
      {"remove outside", [&] { return unlink((out + "/F.TXT").c_str()); },
       kDenied},
      {"rename out",
       [&] { return rename((in + "/SUB").c_str(), (out + "/SUB").c_str()); },
       kDenied},
      {"rename in",
       [&] {
         return rename((out + "/F.TXT").c_str(), (in + "/STOLEN").c_str());
       },
       kDenied},
      // A hard link would make a file outside writable from inside.
      {"hard link in",
       [&] { return link((out + "/F.TXT").c_str(), (in + "/HARD").c_str()); },
       kDenied},
      {"create in the parent",
       [&] { return writeTo(in + "/../ESCAPED", O_CREAT); }, kDenied},
      {"signal outside", [&] { return kill(getppid(), 0); }, kDenied, 6},
  };
  for (const Case& c : cases) {
    if (abi < c.minAbi) continue;
    EXPECT_EQ(confined(ruleset, c.op), c.outcome) << c.name;
  }
  // Still the first content after the refused append, truncate, unlink, rename and link.
  EXPECT_EQ(readFile(out + "/F.TXT"), "outside");
  EXPECT_FALSE(testing::pathExists(out + "/NEW"));
  // WORK/../ESCAPED resolves to this path, beside WORK.
  EXPECT_FALSE(testing::pathExists(dir.at("ESCAPED")));
  close(ruleset);
}

// The setup check's lines follow the kernel's ABI and the run's facts:
// what an older kernel lacks is named as lacking.
TEST(ConfinementTest, ReportSaysWhatThisKernelEnforces) {
  struct Case {
    const char* name;
    // Filled by position in the order of the fields; several neighbours are bool, so reordering
    // them would still compile with the values swapped. Where the last value is left out,
    // runAsRoot stays false.
    ConfinementFacts facts;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"no Landlock",
       {0, false, "nobody", true, {}, false, false},
       {"this kernel has no Landlock", "user IDs of their own need root"},
       {"no TCP"}},
      {"ABI 3 as root",
       {3, true, "nobody", true, {"/run/clamav/clamd.ctl"}, true, false},
       {"Landlock ABI 3", "TCP not refused (needs Landlock ABI 4)",
        "not scoped (needs Landlock ABI 6)",
        "unpackers run under user IDs of their own, one per start "
        "(2000000000-2000065535",
        "/run/clamav/clamd.ctl is hidden"},
       {"stays reachable", "nobody", "no clamd: socket"}},
      {"two sockets as root",
       {6,
        true,
        "nobody",
        true,
        {"/run/clamav/clamd.ctl", "/run/clamav-raw/clamd.ctl"},
        true,
        false},
       {"the directory of /run/clamav/clamd.ctl is hidden",
        "the directory of /run/clamav-raw/clamd.ctl is hidden"},
       {"stays reachable", "no clamd: socket"}},
      {"ABI 6, not root, SCANNET",
       {6, false, "nobody", true, {"/run/clamav/clamd.ctl"}, false, true},
       {"unpackers: no TCP", "signals scoped", "TCP allowed (SCANNET YES)",
        "stays reachable"},
       {"needs Landlock"}},
      {"an unknown user",
       {6, true, "bbsuser", false, {}, false, false},
       {"RUNAS bbsuser names no user"},
       {"IDs of their own"}},
      {"RUNAS root",
       {6, true, "root", true, {}, false, false, true},
       {"RUNAS root would have unpackers run as root: unpackers cannot "
        "start"},
       {"IDs of their own"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    for (const std::string& line : confinementReport(c.facts)) {
      // rfind from position 0 can match only at the start, so this tests the prefix.
      EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
      // The line break keeps a wanted phrase from matching across two lines of the report.
      text += line + "\n";
    }
    for (const std::string& want : c.present) {
      EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    for (const std::string& not_ : c.absent) {
      EXPECT_EQ(text.find(not_), std::string::npos) << not_ << "\n" << text;
    }
  }
}

TEST(ConfinementTest, MissingDirectoryIsNoRuleset) {
  if (confinementAbi() == 0) GTEST_SKIP() << "this kernel has no Landlock";
  TempDir dir;
  std::string why;
  // Opening the missing path fails, and the message names it; the ruleset already made is closed
  // again.
  EXPECT_EQ(makeConfinementRuleset(dir.at("MISSING"), &why), -1);
  EXPECT_NE(why.find(dir.at("MISSING")), std::string::npos) << why;
  // The start-up check says the same of it, and yes of one that is there.
  why.clear();
  // why was emptied first, so the path found next comes from this call's message and not the
  // earlier one.
  EXPECT_FALSE(canConfineTo(dir.at("MISSING"), &why));
  EXPECT_NE(why.find(dir.at("MISSING")), std::string::npos) << why;
  makeDirectories(dir.at("THERE"));
  why.clear();
  EXPECT_TRUE(canConfineTo(dir.at("THERE"), &why)) << why;
}

}  // namespace
}  // namespace pellax
