// End to end: start-up, the settings file, the activity log and the end of
// a session, run through the built pellax.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host_fixture.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// faketime starts the clock at the given time and lets it run: a record line
// written a few seconds into the run shows a later second. Such a time
// (hh:mm:s0 to hh:mm:s9 of the same ten seconds) is put back to the start.
std::string settleSeconds(std::string log, const std::string& start) {
  size_t at = 0;
  std::string prefix = start.substr(0, 7);  // "09:07:0"
  while ((at = log.find(prefix, at)) != std::string::npos) {
    log.replace(at, 8, start);
    at += 8;
  }
  return log;
}

std::string crlf(std::initializer_list<std::string> lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\r\n";
  return out;
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }
  HostFixture host;
};

TEST_F(SessionTest, NewLogThenExistingLogByteForByte) {
  host.writeStandardSettings();
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello\r\n"}});

  RunResult first =
      host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"}, {}, "2026-03-05 09:07:03");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string record =
      " 05-Mar  09:07:03     1      CLEAN.ZIP     PASS     YES     NO      NO  "
      "   PASS ";
  std::string expected =
      crlf({kBanner, "", kHeader1, kHeader2, kBegin, record, kEnd, "", ""});
  EXPECT_EQ(settleSeconds(host.log(), "09:07:03"), expected);

  RunResult second =
      host.runPellax({"c:\\files\\up\\clean.zip"}, {}, "2026-12-01 00:00:00");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  expected += crlf({kHeader1, kHeader2, kBegin,
                    " 01-Dec  00:00:00     1      CLEAN.ZIP     PASS     YES   "
                    "  NO      NO     PASS ",
                    kEnd, "", ""});
  EXPECT_EQ(settleSeconds(settleSeconds(host.log(), "09:07:03"), "00:00:00"),
            expected);
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(SessionTest, EndOfFileMarkInTheLogsTailIsCutAway) {
  host.writeStandardSettings();
  std::string old = std::string(200, 'x') + "\r\n" + "old end\x1a" + "junk";
  writeFile(host.at("LOGS/PELLAX.LOG"), old);
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NONE*.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.log(), std::string(200, 'x') + "\r\nold end" +
                            crlf({kHeader1, kHeader2, kBegin, kEnd, "", ""}));
}

TEST_F(SessionTest, StartUpFailuresEndWithTheirNumbers) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;  // empty: no PELLAX.CFG at all
    std::map<std::string, std::string> env;
    int exitCode;
    bool workEmptied = false;  // the work directory was entered
  };
  const Case cases[] = {
      {"no settings file", {}, {}, 2},
      {"missing work directory",
       {"WORKDIR C:\\NOWHERE", "LOGFILE C:\\LOGS\\PELLAX.LOG"},
       {},
       3},
      {"unmapped drive",
       {"WORKDIR Q:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG"},
       {},
       15},
      {"log directory missing",
       {"WORKDIR C:\\WORK", "LOGFILE C:\\NOLOGS\\PELLAX.LOG"},
       {},
       3,
       true},
      {"no WORKDIR", {"LOGFILE C:\\LOGS\\PELLAX.LOG"}, {}, 99},
      {"empty WORKDIR", {"WORKDIR ", "LOGFILE C:\\LOGS\\PELLAX.LOG"}, {}, 99},
      {"no LOGFILE", {"WORKDIR C:\\WORK"}, {}, 99},
  };
  // The work directory is one a run has used: what lies there is a killed
  // run's, which a run that enters it empties.
  host.writeStandardSettings();
  host.useWorkDirectory();
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(host.at("PELLAX/PELLAX.CFG"));
    if (!c.settings.empty()) host.writeSettings(c.settings);
    writeFile(host.at("WORK/KEEP.TXT"), "kept");
    RunResult run = host.runPellax({"C:\\FILES\\UP\\A.ZIP"}, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find("PELLAX"), std::string::npos) << run.output;
    EXPECT_FALSE(pathExists(host.at("LOGS/PELLAX.LOG")));
    EXPECT_EQ(pathExists(host.at("WORK/KEEP.TXT")), !c.workEmptied);
  }
}

TEST_F(SessionTest, EmptyingRemovesEverythingButNeverLeavesTheWorkDirectory) {
  host.writeStandardSettings();
  host.useWorkDirectory();
  makeDirectories(host.at("OUTSIDE"));
  writeFile(host.at("OUTSIDE/PRECIOUS.TXT"), "keep me");
  writeFile(host.at("WORK/READONLY.TXT"), "ro");
  chmod(host.at("WORK/READONLY.TXT").c_str(), 0444);
  writeFile(host.at("WORK/SUB/DEEP/FILE.TXT"), "deep");
  writeFile(host.at("WORK/.hidden"), "hidden");
  fs::create_directory_symlink(host.at("OUTSIDE"), host.at("WORK/LINKDIR"));
  fs::create_symlink(host.at("OUTSIDE/PRECIOUS.TXT"), host.at("WORK/LINK.TXT"));

  RunResult run = host.runPellax({"C:\\FILES\\UP\\NONE*.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(host.entries("WORK").empty());
  EXPECT_EQ(readFile(host.at("OUTSIDE/PRECIOUS.TXT")), "keep me");
}

TEST_F(SessionTest, SettingsInsideTheWorkDirectoryAreSpared) {
  // The settings file is in the work directory as a second name of
  // PELLAX.CFG (the home directory itself is refused as the work directory).
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true"});
  host.useWorkDirectory();
  ASSERT_EQ(link(host.at("PELLAX/PELLAX.CFG").c_str(),
                 host.at("WORK/SETTINGS.CFG").c_str()),
            0);
  writeFile(host.at("WORK/LEFTOVER.TXT"), "x");
  RunResult run = host.runPellax({"C:\\FILES\\UP\\*.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.entries("WORK"), std::vector<std::string>{"SETTINGS.CFG"});
  EXPECT_NE(host.log().find(kEnd), std::string::npos);
}

TEST_F(SessionTest, InterruptWhileAProgramRunsEndsWith255) {
  writeFile(host.at("SLOW.SH"), "#!/bin/sh\nexec sleep 30\n");
  chmod(host.at("SLOW.SH").c_str(), 0755);
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER " + host.at("SLOW.SH") + " x"});
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  auto started = std::chrono::steady_clock::now();
  int pid =
      host.start({HostFixture::binary("pellax"), "C:\\FILES\\UP\\CLEAN.ZIP"});
  // Interrupt once the scanner is running (the work directory holds the
  // unpacked file from then on).
  for (int i = 0; i < 200 && host.entries("WORK").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(pid, SIGINT);
  RunResult run = host.finish(pid);
  EXPECT_EQ(run.exitCode, 255) << run.output;
  EXPECT_LT(std::chrono::steady_clock::now() - started,
            std::chrono::seconds(25));
  std::vector<std::string> lines = host.logLines();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(),
            " Error occured while processing this file-----CLEAN.ZIP");
  EXPECT_TRUE(host.entries("WORK").empty());
}

}  // namespace
}  // namespace pellax::testing
