// End to end: the archive comment step, through pellax-cmd and the real zip,
// and through a command interpreter stub that keeps the batch file it is
// given.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const char kCommentLine[] =
    "COMMENT ZIP /usr/bin/zip -q -z @ < C:\\PELLAX\\NOTE.TXT";
const char kCommented[] = "PASS     YES     NO     YES     PASS ";

class CommentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A tab and blanks around the fields read as single blanks.
    host.writeStandardSettings(
        {kCommentLine, "COMMENT\tTXT  /usr/bin/true @ "});
    writeFile(host.at("PELLAX/NOTE.TXT"), "Checked by the board\n");
    host.makeStandardHost({"C:\\FILES\\UP"});
    host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
  }

  // An interpreter stub that keeps a copy of the batch file it is handed
  // (its second argument), counts its runs and exits with status.
  std::string interpreter(int status) {
    return host.makeScript("STUBCMD.SH",
                           "#!/bin/sh\ncp \"$2\" '" + host.at("CAPTURED.BAT") +
                               "'\necho run >> '" + host.at("RUNS.TXT") +
                               "'\nexit " + std::to_string(status) + "\n");
  }

  int runs() {
    std::string path = host.at("RUNS.TXT");
    if (!pathExists(path)) return 0;
    std::string text = readFile(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }

  HostFixture host;
};

TEST_F(CommentTest, RealZipGetsTheCommentThroughPellaxCmd) {
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "CMT"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("Adding comment to C:\\FILES\\UP\\NEW.ZIP"),
            std::string::npos)
      << run.output;
  // zip -q reads the comment without its prompt, which looked like a wait.
  EXPECT_EQ(run.output.find("enter new zip file comment"), std::string::npos)
      << run.output;
  EXPECT_EQ(host.records(),
            std::vector<std::string>{recordCells(1, "NEW.ZIP", kCommented)});
  RunResult shown =
      host.run({"/usr/bin/unzip", "-z", host.at("FILES/UP/NEW.ZIP")});
  EXPECT_NE(shown.output.find("Checked by the board"), std::string::npos)
      << shown.output;
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(CommentTest, TheSwitchTheCommandAndTheInterpretersResult) {
  writeFile(host.at("CMT"), "a file named like the switch");
  struct Case {
    std::vector<std::string> args;
    int status;        // the interpreter stub's exit status
    int runs;          // interpreter runs
    std::string bat;   // the batch file it was given; "" not checked
    std::string line;  // the record line's columns after the time; "" none
  };
  const std::string newZip = "C:\\FILES\\UP\\NEW.ZIP";
  const std::string bat =
      "@echo off\r\n/usr/bin/zip -q -z C:\\FILES\\UP\\NEW.ZIP < "
      "C:\\PELLAX\\NOTE.TXT\r\n";
  const std::string commented = recordCells(1, "NEW.ZIP", kCommented);
  const std::string plain = recordCells(1, "NEW.ZIP", kCleanFileCells);
  const Case cases[] = {
      {{newZip, "CMT"}, 0, 1, bat, commented},
      {{newZip, "CMT", "CMT"}, 0, 1, bat, commented},
      {{newZip, "cmt"}, 0, 1, bat, commented},
      {{newZip, "NOSCAN", "Cmt"},
       0,
       1,
       bat,
       recordCells(1, "NEW.ZIP", " N/A      NO     NO     YES      N/A")},
      // A comment command that fails does not count as a comment added.
      {{newZip, "CMT"}, 1, 1, bat, plain},
      {{newZip, "/CMT"}, 0, 0, "", plain},
      {{"C:\\FILES\\UP\\NOTE.TXT", "CMT"},
       0,
       1,
       "@echo off\r\n/usr/bin/true C:\\FILES\\UP\\NOTE.TXT\r\n",
       recordCells(1, "NOTE.TXT", kCommented)},
      // No COMMENT line for DOC.
      {{"C:\\FILES\\UP\\NOTE.DOC", "CMT"},
       0,
       0,
       "",
       recordCells(1, "NOTE.DOC", kCleanFileCells)},
      // A first argument CMT names the upload (the file CMT in the directory
      // pellax is started in, the root of C:, which no area lists), never the
      // switch.
      {{"CMT"}, 0, 0, "", recordCells(0, "CMT", kCleanFileCells)},
      // A file without an extension matches no COMMENT line.
      {{"C:\\CMT"}, 0, 0, "", recordCells(0, "CMT", kCleanFileCells)},
      {{"C:\\CMT", "CMT"}, 0, 0, "", recordCells(0, "CMT", kCleanFileCells)},
  };
  writeFile(host.at("FILES/UP/NOTE.TXT"), "notes");
  writeFile(host.at("FILES/UP/NOTE.DOC"), "notes");
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace + "status " + std::to_string(c.status));
    fs::remove(host.at("RUNS.TXT"));
    fs::remove(host.at("CAPTURED.BAT"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run =
        host.runPellax(c.args, {{"COMSPEC", interpreter(c.status)}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(runs(), c.runs);
    if (!c.bat.empty()) {
      EXPECT_EQ(readFile(host.at("CAPTURED.BAT")), c.bat);
    }
    EXPECT_EQ(host.records(), c.line.empty()
                                  ? std::vector<std::string>{}
                                  : std::vector<std::string>{c.line});
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

TEST_F(CommentTest, InterpreterThatCannotStartAddsNoComment) {
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "CMT"},
                                 {{"COMSPEC", "/nonexistent/command.com"}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "NEW.ZIP", kCleanFileCells)});
  EXPECT_TRUE(host.entries("WORK").empty());
  RunResult shown =
      host.run({"/usr/bin/unzip", "-z", host.at("FILES/UP/NEW.ZIP")});
  EXPECT_EQ(shown.output.find("Checked by the board"), std::string::npos);
}

// A comment that fails is said: the console names the upload and why, and
// the report's line carries the reason. The area is made read-only in a
// mount namespace of the run's own (root writes through file modes), so the
// real zip fails as it does for a run user who cannot write the area.
TEST_F(CommentTest, ACommentThatFailsIsSaidOnTheConsoleAndInTheReport) {
  const std::string report = host.at("LOGS/REPORT.JSONL");
  const std::string area = host.at("FILES/UP");
  RunResult run = host.run(host.inMountNamespace(
      "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
      "exec \"$@\"",
      {area, HostFixture::binary("pellax"), "--report", report,
       "C:\\FILES\\UP\\NEW.ZIP", "CMT"}));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  const std::string said =
      "PELLAX: no comment added to C:\\FILES\\UP\\NEW.ZIP: the comment "
      "command gave errorlevel ";
  EXPECT_NE(run.output.find(said), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("; CMT needs the archive and its directory "
                            "writable for this user\n"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "NEW.ZIP", kCleanFileCells)});
  std::string line = readFile(report);
  EXPECT_NE(line.find("\"comment\":false,\"commentFailure\":\"the comment "
                      "command gave errorlevel "),
            std::string::npos)
      << line;
}

}  // namespace
}  // namespace pellax::testing
