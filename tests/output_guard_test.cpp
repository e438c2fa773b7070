// End to end: a LOGFILE or a REPORT (or --report FILE) that would append to
// what is not PELLAX's to write is refused with 99 before anything, as
// written, through a symbolic link and by another name (a hard link), and
// the file stays byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "reliability_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class OutputGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.makeStandardHost({"C:\\FILES\\UP"}, "file 1 NEW.ZIP\n");
    host.makeZip("FILES/UP/NEW.ZIP", {{"README.TXT", "hello"}});
    host.writeSettings(settings());
    host.useWorkDirectory();
    makeDirectories(host.at("OUT"));
  }
  static std::vector<std::string> settings(const std::string& extra = "") {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER /bin/true x", "JOBS 2"};
    if (!extra.empty()) lines.push_back(extra);
    return lines;
  }
  // Everything under the root but the run's output.
  std::map<std::string, std::string> tree() const {
    return snapshotTree(host.root(), {"run-output.txt"});
  }

  HostFixture host;
};

// Each forbidden target, as the sysop might write it into REPORT or
// LOGFILE or pass it to --report: as written, through a link in OUT, and as
// a hard link in OUT. Every run ends with 99, says the key and the path, and
// leaves the whole tree (the target above all) as it was.
TEST_F(OutputGuardTest, EveryHostFileIsRefusedAsWrittenThroughALinkOrByName) {
  // A worker's directory that a run made and used, and a file in it.
  host.makeZip("FILES/UP/TWO.ZIP", {{"README.TXT", "two"}});
  host.writeSettings(settings());
  ASSERT_EQ(host.runPellax({"AREA", "1"}).exitCode, 0);
  ASSERT_TRUE(fs::is_directory(host.at("WORK.2")));
  writeFile(host.at("WORK.2/LEFT.TXT"), "left by a killed run");
  writeFile(host.at("WORK/LEFT.TXT"), "left by a killed run");
  struct Target {
    const char* relative;  // the target's native path under the root
    const char* says;      // what the refusal says it is, as written
    bool byIdentity;       // a hard link to it is named as the file it is
    // Refused as written by the work directory's own guard first, which
    // names the work directory that holds the file.
    bool workGuard = false;
  } targets[] = {
      {"RA/config.ra", "is the host's file config.ra", true},
      {"RA/files.ra", "is the host's file files.ra", true},
      {"FDB/HDR/FDB1.HDR", "is a file of the host's file database", false},
      {"FDB/IDX/FDB1.IDX", "is a file of the host's file database", false},
      {"FDB/TXT/FDB1.TXT", "is a file of the host's file database", false},
      {"PELLAX/PELLAX.CFG", "is PELLAX's settings", true},
      {"PELLAX/PELLAX.WRK", "is PELLAX's record of its work directories", true},
      {"FILES/UP/NEW.ZIP", "lies in the directory C:\\FILES\\UP of file area 1",
       false},
      {"WORK/LEFT.TXT", "is the directory of the", false, true},
      {"WORK.2/LEFT.TXT", "is the directory of the", false, true},
  };
  enum class Form { kWritten, kSymlink, kHardLink };
  for (const Target& t : targets) {
    std::string dos = std::string("C:\\") + t.relative;
    for (char& c : dos) c = c == '/' ? '\\' : c;
    for (Form form : {Form::kWritten, Form::kSymlink, Form::kHardLink}) {
      fs::remove(host.at("OUT/R.JSON"));
      std::string path = dos;
      std::string says = t.says;
      bool workGuard = t.workGuard;
      if (form != Form::kWritten) workGuard = false;
      if (form == Form::kSymlink) {
        fs::create_symlink(host.at(t.relative), host.at("OUT/R.JSON"));
        path = "C:\\OUT\\R.JSON";
        says = "is a symbolic link";
      } else if (form == Form::kHardLink) {
        fs::create_hard_link(host.at(t.relative), host.at("OUT/R.JSON"));
        path = "C:\\OUT\\R.JSON";
        // Named as the file it is, where the guard knows it by identity;
        // by its number of names otherwise.
        if (!t.byIdentity) says = "has 2 names (hard links)";
      }
      struct Way {
        const char* key;
        std::vector<std::string> args;
        std::vector<std::string> lines;
      } ways[] = {
          {"REPORT", {"AREA", "1"}, settings("REPORT " + path)},
          {"--report", {"--report", path, "AREA", "1"}, settings()},
          {"LOGFILE",
           {"AREA", "1"},
           {"WORKDIR C:\\WORK", "LOGFILE " + path, "SCANNER /bin/true x",
            "JOBS 2"}},
      };
      for (const Way& way : ways) {
        SCOPED_TRACE(std::string(way.key) + " " + t.relative + " form " +
                     std::to_string(static_cast<int>(form)));
        host.writeSettings(way.lines);
        const auto before = tree();
        const std::string bytes = readFile(host.at(t.relative));
        RunResult run = host.runPellax(way.args);
        EXPECT_EQ(run.exitCode, 99) << run.output;
        EXPECT_TRUE(run.output.starts_with(
            std::string("PELLAX: ") +
            (workGuard ? std::string("WORKDIR") : way.key + (" " + path))))
            << run.output;
        EXPECT_NE(run.output.find(path), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("; nothing was done\n"), std::string::npos);
        EXPECT_EQ(readFile(host.at(t.relative)), bytes);
        EXPECT_EQ(treeChanges(before, tree()), std::vector<std::string>{});
      }
    }
  }
}

// The log and the report are two files: one named twice, as written or
// through a link, is refused; a link in another component than the last
// is found by identity; --report - (standard output) stays allowed.
TEST_F(OutputGuardTest, LogAndReportAreTwoFilesAndTheConsoleStaysAllowed) {
  fs::create_directory_symlink(host.at("RA"), host.at("OUT/RA"));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string report;  // the REPORT line, "" for none
    int exitCode;
    std::string says;
  } cases[] = {
      {"REPORT is LOGFILE",
       {"AREA", "1"},
       "REPORT C:\\LOGS\\PELLAX.LOG",
       99,
       "PELLAX: LOGFILE C:\\LOGS\\PELLAX.LOG (line 2 of "
       "C:\\PELLAX\\PELLAX.CFG) [" +
           host.at("LOGS/PELLAX.LOG") +
           "] is also REPORT C:\\LOGS\\PELLAX.LOG; give LOGFILE a file of "
           "its own, outside the host's files, the file areas and the work "
           "directories; nothing was done\n"},
      {"REPORT is LOGFILE in another case",
       {"AREA", "1"},
       "REPORT c:\\logs\\pellax.log",
       99,
       "is also REPORT c:\\logs\\pellax.log;"},
      {"--report is LOGFILE",
       {"--report", "C:\\LOGS\\PELLAX.LOG", "AREA", "1"},
       "",
       99,
       "is also --report C:\\LOGS\\PELLAX.LOG;"},
      {"config.ra through a linked directory",
       {"AREA", "1"},
       "REPORT C:\\OUT\\RA\\config.ra",
       99,
       "is the host's file config.ra"},
      {"the console", {"--report", "-", "AREA", "1"}, "", 0, "\"verdict\""},
      {"a file of its own",
       {"AREA", "1"},
       "REPORT C:\\OUT\\REPORT.JSON",
       0,
       "PELLAX: 1 file worked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host.writeSettings(settings(c.report));
    const std::string log = host.log();
    const std::string config = readFile(host.at("RA/config.ra"));
    RunResult run = host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(readFile(host.at("RA/config.ra")), config);
    if (c.exitCode == 99) {
      EXPECT_EQ(host.log(), log);
    }
  }
  EXPECT_EQ(countOf(readFile(host.at("OUT/REPORT.JSON")), "\"verdict\""), 1u);
}

// --check names the same refusal as a problem.
TEST_F(OutputGuardTest, TheCheckNamesTheRefusal) {
  host.writeSettings(settings("REPORT C:\\RA\\config.ra"));
  const std::string config = readFile(host.at("RA/config.ra"));
  RunResult check = host.runPellax({"--check"});
  EXPECT_NE(check.exitCode, 0) << check.output;
  EXPECT_NE(check.output.find("REPORT C:\\RA\\config.ra (line 5 of "
                              "C:\\PELLAX\\PELLAX.CFG)"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("is the host's file config.ra"),
            std::string::npos)
      << check.output;
  EXPECT_EQ(readFile(host.at("RA/config.ra")), config);
}

}  // namespace
}  // namespace pellax::testing
