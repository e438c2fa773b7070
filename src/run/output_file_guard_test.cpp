/*
 * Checks the guard that refuses a log or report path, run against real files in a temporary
 * directory mapped as drive C. The fixture lays out a small host there, and the tests put paths to
 * the guard as LOGFILE, as REPORT or as the command line's report. One test walks a table of
 * paths, one compares host files read earlier with a fresh read, and one checks that the refusal
 * value, its console text and the thrown RunEnd agree. The links and rewritten host files live in
 * that directory, so a test that changes them leaves the next one a fresh set.
 */
#include "run/output_file_guard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/run_end.h"
#include "config/host_records.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace fs = std::filesystem;

namespace pellax {
namespace {

using testing::makeDirectories;
using testing::ScopedVariable;
using testing::TempDir;
using testing::writeFile;

// Drive C is tmp: the home, the host's files, the file database of C:\FDB,
// an area C:\FILES\UP, the work directory C:\WORK and a directory of the
// sysop's own, OUT, where PELLAX starts.
class OutputFileGuardTest : public ::testing::Test {
 protected:
  OutputFileGuardTest() : home_("PELLAX", "C:\\PELLAX"), ra_("RA", "C:\\RA") {
    // The settings file names no JOBS, so the jobs value passed by a test decides which worker
    // directories count.
    writeFile(tmp_.at("PELLAX/PELLAX.CFG"), "WORKDIR C:\\WORK\r\n");
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    writeFile(tmp_.at("RA/config.ra"), std::string(config.bytes()));
    // A single record makes this file area 1, the number the refusals quote.
    FileAreaRecord area;
    area.setAreaPath("C:\\FILES\\UP");
    writeFile(tmp_.at("RA/files.ra"), std::string(area.bytes()));
    // WORK.2 exists and WORK.3 does not, but what separates them in the table is JOBS 2, which
    // ends at worker 2.
    for (const char* dir : {"FDB/HDR", "FDB/IDX", "FDB/TXT", "FILES/UP", "WORK",
                            "WORK.2", "OUT"}) {
      makeDirectories(tmp_.at(dir));
    }
    // These two must exist: FDB7.TXT to be given a second name by a hard link, OWN.JSON to show
    // that an existing plain file with one name passes.
    writeFile(tmp_.at("FDB/TXT/FDB7.TXT"), "");
    writeFile(tmp_.at("OUT/OWN.JSON"), "");
    env_ = testing::makeTestEnv({{'C', tmp_.path()}}, tmp_.at("OUT"));
  }
  // The body runs before the members are destroyed, so the process has left the temporary
  // directory by the time tmp_ goes.
  ~OutputFileGuardTest() override { EXPECT_EQ(chdir("/"), 0); }

  // What the refusal says after the path; "" when both files pass.
  std::string refusal(const std::string& log, const std::string& report,
                      int jobs = 2) {
    // The path goes in as REPORT, since the command line's report is passed empty. The log is
    // judged first, so a caller testing the report must give a log that passes.
    ProgramSettings settings;
    settings.workDir = "C:\\WORK";
    settings.logFile = log;
    settings.logFileLine = 2;
    settings.reportFile = report;
    settings.reportFileLine = 4;
    try {
      refuseHostOutputFiles(*env_, settings, "C:\\PELLAX\\PELLAX.CFG",
                            "C:\\FILES\\UP\\NEW.ZIP", "", jobs);
      return "";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kExitBadSettings);
      std::string text(end.report());
      // The text holds the native path in square brackets before the reason, so the reason starts
      // two characters after the bracket closes. Without that mark the whole text is returned, and
      // a failed expectation then shows it.
      size_t what = text.find("] ");
      return what == std::string::npos ? text : text.substr(what + 2);
    }
  }

  // Declared first so that it is destroyed last, after the variables and the Env that refer to its
  // paths.
  TempDir tmp_;
  ScopedVariable home_, ra_;
  std::unique_ptr<Env> env_;
};

TEST_F(OutputFileGuardTest, NamesWhatTheFileIsOrWhereItLies) {
  // The links fix which reason wins. CFG.JSON is reported as a symbolic link and not as config.ra.
  // AREAS.JSON is recognised as files.ra by identity, although it also has two names. TXT.JSON has
  // no database name, so its link count gives it away, while FDB7.TXT, now with two names as well,
  // is still reported as a database file.
  fs::create_symlink(tmp_.at("RA/config.ra"), tmp_.at("OUT/CFG.JSON"));
  fs::create_hard_link(tmp_.at("RA/files.ra"), tmp_.at("OUT/AREAS.JSON"));
  fs::create_hard_link(tmp_.at("FDB/TXT/FDB7.TXT"), tmp_.at("OUT/TXT.JSON"));
  const std::string log = "C:\\LOGS\\PELLAX.LOG";
  struct Case {
    std::string report;
    std::string says;  // the start of what the refusal says
  } cases[] = {
      {"C:\\OUT\\NEW.JSON", ""},
      {"C:\\OUT\\OWN.JSON", ""},
      {"OWN.JSON", "lies in the work directory C:\\WORK,"},  // from WORKDIR
      {"C:\\RA\\CONFIG.RA", "is the host's file config.ra"},
      {"C:\\ra\\files.ra", "is the host's file files.ra"},
      {"C:\\OUT\\CFG.JSON", "is a symbolic link"},
      {"C:\\OUT\\AREAS.JSON", "is the host's file files.ra"},
      {"C:\\OUT\\TXT.JSON", "has 2 names (hard links)"},
      {"C:\\FDB\\TXT\\FDB7.TXT", "is a file of the host's file database"},
      {"C:\\FDB\\HDR\\fdb65535.hdr", "is a file of the host's file database"},
      {"C:\\FDB\\HDR\\FDB.HDR", ""},   // no area number: not the host's
      {"C:\\FDB\\HDR\\FDB1.IDX", ""},  // not what that directory holds
      {"C:\\PELLAX\\pellax.cfg", "is PELLAX's settings"},
      {"C:\\PELLAX\\PELLAX.WRK", "is PELLAX's record"},
      // Not there yet, named in another case: the same key.
      {"c:\\pellax\\pellax.wrk", "is PELLAX's record"},
      {"..\\ra\\CONFIG.RA", "is the host's file config.ra"},  // from WORKDIR
      {"C:\\FILES\\UP\\NEW.ZIP", "is the upload"},
      {"C:\\FILES\\UP\\R.JSON", "lies in the directory C:\\FILES\\UP"},
      {"C:\\WORK\\SUB\\R.JSON", "lies in the work directory C:\\WORK,"},
      {"C:\\WORK.2\\R.JSON", "lies in the work directory C:\\WORK.2 of JOBS"},
      {"C:\\WORK.3\\R.JSON", ""},                  // past JOBS 2
      {"C:\\LOGS\\pellax.log", "is also REPORT"},  // said of LOGFILE
  };
  // The log passes in every row but the last, where it equals the report apart from case; LOGFILE
  // comes first, so the refusal is said of it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    std::string said = refusal(log, c.report);
    if (c.says.empty()) {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_TRUE(said.starts_with(c.says)) << said;
      EXPECT_TRUE(said.ends_with("; nothing was done")) << said;
    }
  }
  // The log is held to the same rules, and named as LOGFILE.
  EXPECT_TRUE(
      refusal("C:\\OUT\\CFG.JSON", "").starts_with("is a symbolic link"));
  // A report of "-" means none, so both files pass.
  EXPECT_EQ(refusal("C:\\OUT\\NEW.LOG", "-"), "");
}

// The output guard given the start's one read of config.ra and files.ra
// judges by that read, as the work directory's guard does.
TEST_F(OutputFileGuardTest, TheHostFilesReadOnceAreTheOnesJudgedBy) {
  // Must be read before the rewrites below, so that it still holds the file base C:\FDB and the
  // area C:\FILES\UP.
  const HostGuardFiles host = readHostGuardFiles(*env_);
  HostConfigRecord config;
  config.setFileBaseDirectory("C:\\OUT");
  writeFile(tmp_.at("RA/config.ra"), std::string(config.bytes()));
  FileAreaRecord area;
  area.setAreaPath("C:\\NEWAREA");
  writeFile(tmp_.at("RA/files.ra"), std::string(area.bytes()));
  makeDirectories(tmp_.at("OUT/TXT"));
  makeDirectories(tmp_.at("NEWAREA"));
  ProgramSettings settings;
  settings.workDir = "C:\\WORK";
  // Passes under both reads: C:\OUT becomes the new file base, but this file lies outside its TXT
  // directory and has no database name. The refusals below are therefore the report's.
  settings.logFile = "C:\\OUT\\NEW.LOG";
  struct Case {
    const char* report;
    std::string withRead, fresh;  // what the guard says, "" for nothing
  } cases[] = {
      {"C:\\FILES\\UP\\R.JSON",
       "lies in the directory C:\\FILES\\UP of file area 1 (files.ra)", ""},
      {"C:\\FDB\\TXT\\FDB2.TXT",
       "is a file of the host's file database in C:\\FDB\\TXT (config.ra)", ""},
      {"C:\\OUT\\TXT\\FDB2.TXT", "",
       "is a file of the host's file database in C:\\OUT\\TXT (config.ra)"},
      {"C:\\NEWAREA\\R.JSON", "",
       "lies in the directory C:\\NEWAREA of file area 1 (files.ra)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    // The same path is judged twice, differing only in the host argument. C:\FILES\UP\R.JSON is
    // refused by the old read and passes the fresh one; C:\NEWAREA\R.JSON does the reverse.
    std::optional<OutputFileRefusal> withRead = hostOutputFileRefusal(
        *env_, settings, "C:\\PELLAX\\PELLAX.CFG", "", c.report, 1, &host);
    std::optional<OutputFileRefusal> fresh = hostOutputFileRefusal(
        *env_, settings, "C:\\PELLAX\\PELLAX.CFG", "", c.report, 1);
    EXPECT_EQ(withRead ? withRead->what : "", c.withRead);
    EXPECT_EQ(fresh ? fresh->what : "", c.fresh);
  }
}

TEST_F(OutputFileGuardTest, TheRefusalIsAValueTheRunSaysWhole) {
  // The check says the value's text as it is; the run ends with it and
  // "; nothing was done".
  const std::string settingsPath = "C:\\PELLAX\\PELLAX.CFG";
  const std::string fix =
      " a file of its own, outside the host's files, the file areas and the "
      "work directories";
  // In the first row the control byte shows as "?" in both the DOS path and the native path. In
  // the second the empty log is not looked at, and the line number 2 set for LOGFILE must not
  // appear.
  struct Case {
    std::string log, reportOption;
    std::string key, what, text;
  } cases[] = {
      {"C:\\WORK\\L\x01.LOG", "", "LOGFILE",
       "lies in the work directory C:\\WORK, which PELLAX empties and its "
       "programs write",
       "LOGFILE C:\\WORK\\L?.LOG (line 2 of C:\\PELLAX\\PELLAX.CFG) [" +
           tmp_.at("WORK/L?.LOG") +
           "] lies in the work directory C:\\WORK, which PELLAX empties and "
           "its programs write; give LOGFILE" +
           fix},
      // From the command line: no line of PELLAX.CFG to name.
      {"", "C:\\RA\\config.ra", "--report", "is the host's file config.ra (RA)",
       "--report C:\\RA\\config.ra [" + tmp_.at("RA/config.ra") +
           "] is the host's file config.ra (RA); give --report" + fix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ProgramSettings settings;
    settings.workDir = "C:\\WORK";
    settings.logFile = c.log;
    settings.logFileLine = 2;
    std::optional<OutputFileRefusal> refusal = hostOutputFileRefusal(
        *env_, settings, settingsPath, "", c.reportOption, 1);
    // Stops the test here when nothing was refused, as the lines below dereference the value.
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->file.key, c.key);
    EXPECT_EQ(refusal->what, c.what);
    EXPECT_EQ(outputFileRefusalText(*refusal, settingsPath), c.text);
    try {
      refuseHostOutputFiles(*env_, settings, settingsPath, "", c.reportOption,
                            1);
      // Without this, a call that returned normally would pass unnoticed, the checks being in the
      // handler.
      ADD_FAILURE() << "not refused";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kExitBadSettings);
      EXPECT_EQ(end.reason(), c.text + "; nothing was done");
    }
  }
  // The counterpart: an allowed log and no report give no refusal at all.
  ProgramSettings fine;
  fine.workDir = "C:\\WORK";
  fine.logFile = "C:\\OUT\\NEW.LOG";
  EXPECT_EQ(hostOutputFileRefusal(*env_, fine, settingsPath, "", "-", 1),
            std::nullopt);
}

}  // namespace
}  // namespace pellax
