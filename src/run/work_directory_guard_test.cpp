/*
 * Tests the start-up check that refuses a work directory whose emptying would delete something the
 * run or the host needs. The fixture builds a small drive C in memory and an Env over it; each
 * test changes that tree, the variables or the settings and then calls the guard. Most
 * expectations compare the whole console line, so they fix the cause, the setting blamed and the
 * advice together, and an empty string stands for an accepted directory. The later tests vary
 * where the guard gets its paths: settings lines, PATH, clamd's configuration, relative variables,
 * and host files read earlier or not readable at all.
 */
#include "run/work_directory_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "config/host_records.h"
#include "run/guarded_paths.h"
#include "testing/memory_system.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

// Drive C is /srv/t/c in memory, with the home, the host's files, the file
// database, two areas, a work directory and the directory the run starts in
// (NODE1). The guard compares paths and identities through the Env only:
// no disk is needed, and the variables are the system's, not the process's.
class WorkDirectoryGuardTest : public ::testing::Test {
 protected:
  // Sets up the state all tests start from. The tests set further variables and files after env_
  // is made, and these still count, because the guard reads them through the same system_.
  WorkDirectoryGuardTest() {
    system_.setVariable("PELLAX", "C:\\PELLAX");
    system_.setVariable("RA", "C:\\RA");
    system_.tree().addDirectory(at("c/PROGRAMS"));
    system_.setProgramDirectory(at("c/PROGRAMS"));
    writeFile(at("c/PELLAX/PELLAX.CFG"), "WORKDIR C:\\WORK\r\n");
    HostConfigRecord config;
    config.setFileBaseDirectory("C:\\FDB");
    writeFile(at("c/RA/config.ra"), std::string(config.bytes()));
    std::string areas;
    // The second record has no path but still takes a number, so C:\FILES\GAMES is area 3 and not
    // area 2. The expected messages rely on this.
    for (const char* path : {"C:\\FILES\\UP", "", "C:\\FILES\\GAMES"}) {
      FileAreaRecord area;
      area.setAreaPath(path);
      areas += area.bytes();
    }
    writeFile(at("c/RA/files.ra"), areas);
    // The areas are made as Files/Up and Files/Games while files.ra spells them in capitals, so a
    // match needs the drive's case-blind lookup. The directories named WORK lie inside a guarded
    // one or on their own, to show that lying inside is allowed.
    for (const char* dir :
         {"FDB/HDR", "FDB/IDX", "FDB/TXT", "Files/Up/WORK", "Files/Games",
          "WORK", "PELLAX/WORK", "NODE1", "STRAY"}) {
      makeDirectories(at("c/") + dir);
    }
    // A second name for area 1. Only a comparison by identity can tell that C:\LINKUP is
    // C:\FILES\UP.
    system_.tree().addLink(at("c/LINKUP"), at("c/Files/Up"));
    // The start directory lies one level below the root of drive C, so that as a WORKDIR "." means
    // NODE1 and ".." means the root of the drive.
    env_ = testing::makeTestEnv(system_, {{'C', at("c")}}, at("c/NODE1"));
  }
  static std::string at(std::string_view relative) {
    return "/srv/t/" + std::string(relative);
  }
  void writeFile(const std::string& path, std::string_view contents) {
    system_.tree().writeFile(path, contents);
  }
  void makeDirectories(const std::string& path) {
    system_.tree().addDirectory(path);
  }

  // The console line of the refusal; "" when the directory is accepted.
  std::string refusal(const std::string& workDir,
                      std::string_view upload = "C:\\STRAY\\NEW.ZIP") {
    // The settings are filled in by hand instead of parsed, so the line number 3 in the expected
    // texts comes from here and not from the PELLAX.CFG the fixture wrote.
    ProgramSettings settings;
    settings.workDir = workDir;
    settings.workDirLine = 3;
    // Only RunEnd is caught, and its exit code is checked here for every refusal. Any other
    // exception leaves the helper and fails the test.
    try {
      refuseHostWorkDirectory(*env_, settings, "C:\\PELLAX\\PELLAX.CFG",
                              upload);
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kExitBadSettings) << workDir;
      return end.report();
    }
    return "";
  }

  // env_ is built over system_, and members are destroyed in reverse order, so system_ must stay
  // declared first to outlive it.
  testing::MemorySystem system_;
  std::unique_ptr<Env> env_;
};

TEST_F(WorkDirectoryGuardTest, TheLineNamesTheSettingTheCauseAndTheFix) {
  EXPECT_EQ(refusal("C:\\"),
            "PELLAX: WORKDIR C:\\ (line 3 of C:\\PELLAX\\PELLAX.CFG) is the "
            "root of drive C:; PELLAX empties its work directory, so give "
            "WORKDIR a directory of its own; nothing was done");
}

// Where several causes apply, one is named. C:\FDB holds HDR, IDX and TXT but is reported as the
// file base directory itself, and C:\FILES holds areas 1 and 3 but is reported for area 1.
// "C:\WORK\..\..\FILES\UP" climbs once more than it can: the second ".." stays at the root of the
// drive, so the path is area 1.
TEST_F(WorkDirectoryGuardTest, WhatIsRefusedAndWhatIsAccepted) {
  const std::string area1 = "the directory C:\\FILES\\UP of file area 1";
  struct Case {
    std::string workDir;
    std::string what;  // after WORKDIR and its line; "" accepted
  } cases[] = {
      {"C:\\WORK", ""},
      {"C:\\PELLAX\\WORK", ""},     // inside the home
      {"C:\\FILES\\UP\\WORK", ""},  // inside an area
      {"C:\\NOWHERE", ""},          // entering it fails next
      {"C:\\", "is the root of drive C:"},
      {"C:", "is the root of drive C:"},
      {"/", "is the root directory /"},
      {"C:\\..\\..", "is the root of drive C:"},
      {"..", "is the root of drive C:"},
      {".", "is the directory PELLAX was started in"},
      {"C:\\NODE1", "is the directory PELLAX was started in"},
      {"C:\\PELLAX", "is the home directory C:\\PELLAX (PELLAX)"},
      {"c:\\pellax", "is the home directory C:\\PELLAX (PELLAX)"},
      {"C:\\RA", "is the host's directory C:\\RA (RA)"},
      {"C:\\FDB", "is the file base directory C:\\FDB (config.ra)"},
      {"C:\\FDB\\TXT",
       "is the file database directory C:\\FDB\\TXT (config.ra)"},
      {"C:\\FILES", "holds " + area1 + " (files.ra)"},
      {"C:\\FILES\\UP", "is " + area1 + " (files.ra)"},
      {"C:/files/up/", "is " + area1 + " (files.ra)"},
      {"C:\\LINKUP", "is " + area1 + " (files.ra)"},
      {"C:\\WORK\\..\\..\\FILES\\UP", "is " + area1 + " (files.ra)"},
      {at("c/Files/Up"), "is " + area1 + " (files.ra)"},
      {"C:\\FILES\\GAMES",
       "is the directory C:\\FILES\\GAMES of file area 3 (files.ra)"},
      {"C:\\STRAY", "is the directory of the upload C:\\STRAY\\NEW.ZIP"},
  };
  // The refusal repeats the WORKDIR as it was written, such as "c:\pellax" or "C:/files/up/",
  // while the guarded path is shown as its own source spells it.
  for (const Case& c : cases) {
    std::string got = refusal(c.workDir);
    if (c.what.empty()) {
      EXPECT_EQ(got, "") << c.workDir;
      continue;
    }
    EXPECT_EQ(got, "PELLAX: WORKDIR " + c.workDir +
                       " (line 3 of C:\\PELLAX\\PELLAX.CFG) " + c.what +
                       "; PELLAX empties its work directory, so give WORKDIR "
                       "a directory of its own; nothing was done")
        << c.workDir;
  }
}

// The directories a run's files, its programs and the scanner's signatures
// lie in, as the settings, config.ra, COMSPEC and PATH name them.
TEST_F(WorkDirectoryGuardTest, TheLogProgramsAndSignaturesAreGuarded) {
  // Each of these stands for one source of guarded paths. WORK/SUB serves the relative LOGFILE
  // SUB\PELLAX.LOG, which makes C:\WORK hold the log's directory instead of being it.
  for (const char* dir : {"LOGS", "AV/DB", "BIN", "TOOLS", "DOS", "RUN",
                          "PATHBIN", "CLAMDB", "WORK/SUB"}) {
    makeDirectories(at("c/") + dir);
  }
  // A database named as a file guards the directory around it, so this file makes C:\AV refused,
  // whereas a database that is a directory, such as C:\AV\DB, is refused as itself.
  writeFile(at("c/AV/MAIN.CVD"), "signatures");
  system_.tree().addLink(at("c/LOGLINK"), at("c/LOGS"));
  // The comment program that is named without a directory. The execute permission set next makes
  // it something an interpreter would run from PATH.
  writeFile(at("c/PATHBIN/zip"), "#!/bin/sh\n");
  system_.tree().find(at("c/PATHBIN/zip"))->mode = 0755;
  writeFile(at("c/ETC/clamd.conf"),
            "LocalSocket /run/clamav/clamd.ctl\nDatabaseDirectory " +
                at("c/CLAMDB") + "\n");
  // Replaces the fixture's config.ra, so the file base directory has to be set again beside the
  // archivers.
  HostConfigRecord config;
  config.setFileBaseDirectory("C:\\FDB");
  config.setArchiver(1, "ZIP", "C:\\BIN\\UNZIP.EXE -o @");
  config.setArchiver(2, "ARJ", "ARJ.EXE x @");  // a bare name adds nothing
  writeFile(at("c/RA/config.ra"), std::string(config.bytes()));
  // The lookup of "zip" has to get past a directory that does not exist and a relative entry
  // before it comes to PATHBIN, which is then the directory refused.
  system_.setVariable(
      "PATH", at("c/NOWHERE") + ":relative:" + at("c/PATHBIN") + ":/usr/bin");
  system_.setVariable("COMSPEC", "C:\\DOS\\COMMAND.COM");
  const std::string cfg = "C:\\PELLAX\\PELLAX.CFG";
  const std::string log = "the directory of the activity log ";
  struct Case {
    std::string workDir;
    std::vector<std::string> lines;  // after WORKDIR
    std::string what;                // "" accepted
  } cases[] = {
      {"C:\\WORK", {"LOGFILE C:\\LOGS\\PELLAX.LOG", "SCANNER SCAN.EXE /A"}, ""},
      {"C:\\LOGS",
       {"LOGFILE C:\\LOGS\\PELLAX.LOG"},
       "is " + log + "C:\\LOGS\\PELLAX.LOG (LOGFILE)"},
      {"c:\\logs\\..\\LOGS",
       {"LOGFILE C:\\LOGS\\PELLAX.LOG"},
       "is " + log + "C:\\LOGS\\PELLAX.LOG (LOGFILE)"},
      {"C:\\LOGLINK",
       {"LOGFILE C:\\LOGS\\PELLAX.LOG"},
       "is " + log + "C:\\LOGS\\PELLAX.LOG (LOGFILE)"},
      {"C:\\WORK",
       {"LOGFILE PELLAX.LOG"},
       "is " + log + "PELLAX.LOG (LOGFILE)"},
      {"C:\\WORK",
       {"LOGFILE SUB\\PELLAX.LOG"},
       "holds " + log + "SUB\\PELLAX.LOG (LOGFILE)"},
      {"C:\\AV",
       {"SCANNER C:\\AV\\SCAN.EXE /ALL"},
       "is the directory of the scanner program C:\\AV\\SCAN.EXE (SCANNER)"},
      {"C:\\AV\\DB",
       {"SCANNER /usr/bin/clamscan -r -d C:\\AV\\DB"},
       "is the scanner's signature database C:\\AV\\DB (SCANNER)"},
      {"C:\\AV",
       {"SCANNER /usr/bin/clamscan --database=C:\\AV\\MAIN.CVD"},
       "is the directory of the scanner's signature database "
       "C:\\AV\\MAIN.CVD (SCANNER)"},
      {"C:\\CLAMDB",
       {"SCANNER /usr/bin/clamdscan --config-file=" + at("c/ETC/clamd.conf")},
       "is clamd's signature database directory " + at("c/CLAMDB") +
           " (DatabaseDirectory of " + at("c/ETC/clamd.conf") + ")"},
      {"C:\\RUN",
       {"SCANNER clamd:C:\\RUN\\clamd.ctl"},
       "is the directory of the clamd socket C:\\RUN\\clamd.ctl (SCANNER)"},
      {"C:\\BIN",
       {},
       "is the directory of unpacker 1 (ZIP) C:\\BIN\\UNZIP.EXE (config.ra)"},
      {"C:\\TOOLS",
       {"COMMENT ZIP C:\\TOOLS\\ZIPNOTE.EXE @ < C:\\PELLAX\\C.TXT"},
       "is the directory of the comment program C:\\TOOLS\\ZIPNOTE.EXE "
       "(COMMENT ZIP)"},
      {"C:\\PATHBIN",
       {"COMMENT ARJ zip -z @"},
       "is the directory of the comment program zip (COMMENT ARJ)"},
      {"C:\\DOS",
       {},
       "is the directory of the command interpreter C:\\DOS\\COMMAND.COM "
       "(COMSPEC)"},
      {env_->programDirectory(),
       {},
       "is the directory of PELLAX's own programs " + env_->programDirectory()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir + " " + ::testing::PrintToString(c.lines));
    std::string text = "WORKDIR " + c.workDir + "\r\n";
    for (const std::string& line : c.lines) text += line + "\r\n";
    writeFile(at("c/PELLAX/PELLAX.CFG"), text);
    LineReader reader(text);
    ProgramSettings settings = parseProgramSettings(reader);
    std::string got;
    try {
      // The upload is empty, as in an area run, so no refusal here can come from an upload's
      // directory.
      refuseHostWorkDirectory(*env_, settings, cfg, "");
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.exitCode(), kExitBadSettings);
      got = end.report();
    }
    EXPECT_EQ(got,
              c.what.empty()
                  ? ""
                  : "PELLAX: WORKDIR " + c.workDir + " (line 1 of " + cfg +
                        ") " + c.what +
                        "; PELLAX empties its work directory, so give "
                        "WORKDIR a directory of its own; nothing was done");
  }
}

TEST_F(WorkDirectoryGuardTest,
       ClamAvsDefaultDatabaseIsGuardedForClamAvScanners) {
  // The database is a native path outside drive C, and the same path is used as WORKDIR, so only
  // the rule about the scanner's database can refuse it.
  const std::string database(kClamAvDefaultDatabase);
  // As where ClamAV is installed (in memory: whether this machine has it or
  // not).
  makeDirectories(database);
  // Three ways to the default: clamscan without a database option, clamdscan with a configuration
  // that cannot be read, and a clamd socket, for which no configuration was written in this test.
  for (const char* scanner :
       {"/usr/bin/clamscan --no-summary", "clamdscan --config-file=/nowhere",
        "clamd:/run/clamav/clamd.ctl"}) {
    SCOPED_TRACE(scanner);
    std::string text =
        "WORKDIR " + database + "\r\nSCANNER " + scanner + "\r\n";
    LineReader reader(text);
    ProgramSettings settings = parseProgramSettings(reader);
    std::string report;
    try {
      refuseHostWorkDirectory(*env_, settings, "C:\\PELLAX\\PELLAX.CFG", "");
    } catch (const RunEnd& end) {
      report = end.report();
    }
    // clamd's configuration, where it names it, says so first.
    EXPECT_NE(report.find("'s signature database directory " + database),
              std::string::npos)
        << report;
  }
  // Another scanner's database is not ClamAV's.
  std::string text = "WORKDIR " + database + "\r\nSCANNER /opt/av/scan -r\r\n";
  // The same directory with a scanner that is not ClamAV's has to pass, which shows that the
  // default depends on the scanner and not on the directory being there.
  LineReader reader(text);
  ProgramSettings settings = parseProgramSettings(reader);
  EXPECT_NO_THROW(
      refuseHostWorkDirectory(*env_, settings, "C:\\PELLAX\\PELLAX.CFG", ""));
}

// The run starts in C:\NODE1, where the value "RA" would mean C:\NODE1\RA. Once C:\WORK is current
// it means C:\WORK\RA, so emptying C:\WORK would delete the host's directory.
TEST_F(WorkDirectoryGuardTest, RelativeHostPathsAreReadFromTheWorkDirectory) {
  // RA=RA is the work directory's RA once the work directory is current.
  system_.setVariable("RA", "RA");
  // The directory has to exist, as the comparison goes by identity. None is made under
  // C:\PELLAX\WORK, so that work directory is accepted below with the same variable.
  makeDirectories(at("c/WORK/RA"));
  EXPECT_NE(refusal("C:\\WORK").find("holds the host's directory RA (RA)"),
            std::string::npos);
  EXPECT_EQ(refusal("C:\\PELLAX\\WORK"), "");
}

// A start reads config.ra and files.ra once for both of its guards: the
// guard given that read judges by it, whatever the files say by now, and
// refuses what a guard reading the files itself refused at that moment.
TEST_F(WorkDirectoryGuardTest, TheHostFilesReadOnceAreTheOnesJudgedBy) {
  // Read before the files are rewritten below; read any later, both guards would judge by the same
  // contents and the test would show nothing.
  const HostGuardFiles host = readHostGuardFiles(*env_);
  ASSERT_TRUE(host.config);
  // Three and not two: the record without a path is kept, so that a position in the list still
  // gives the area's number.
  ASSERT_EQ(host.areas.size(), 3u);
  // The host's files now name other directories.
  HostConfigRecord config;
  config.setFileBaseDirectory("C:\\STRAY");
  writeFile(at("c/RA/config.ra"), std::string(config.bytes()));
  // files.ra shrinks to this one record, so for a fresh read area 3 is gone and C:\FILES\GAMES is
  // an ordinary directory.
  FileAreaRecord area;
  area.setAreaPath("C:\\NODE1");
  writeFile(at("c/RA/files.ra"), std::string(area.bytes()));
  struct Case {
    const char* workDir;
    std::string withRead;  // what the guard given host says
    std::string fresh;     // what a guard that reads the files now says
  } cases[] = {
      {"C:\\FILES\\GAMES",
       "is the directory C:\\FILES\\GAMES of file area 3 (files.ra)", ""},
      {"C:\\FDB\\HDR",
       "is the file database directory C:\\FDB\\HDR (config.ra)", ""},
      {"C:\\STRAY\\TXT", "",
       "is the file database directory C:\\STRAY\\TXT (config.ra)"},
  };
  // The new base directory C:\STRAY needs its TXT directory to be matched. It lies inside the
  // upload's directory, which refuses nothing, so only the fresh read of config.ra can refuse it.
  makeDirectories(at("c/STRAY/TXT"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir);
    ProgramSettings settings;
    settings.workDir = c.workDir;
    // Both calls have the same settings and upload and differ only in the last argument: with
    // &host the earlier read decides, without it the guard reads the files again.
    std::optional<Refusal> withRead = hostWorkDirectoryRefusal(
        *env_, settings, "C:\\PELLAX\\PELLAX.CFG", "C:\\STRAY\\NEW.ZIP", &host);
    std::optional<Refusal> fresh = hostWorkDirectoryRefusal(
        *env_, settings, "C:\\PELLAX\\PELLAX.CFG", "C:\\STRAY\\NEW.ZIP");
    EXPECT_EQ(withRead ? withRead->what : "", c.withRead);
    EXPECT_EQ(fresh ? fresh->what : "", c.fresh);
  }
}

// The directories still exist and were refused in the tests above. They pass here because nothing
// readable names them any more, which shows that an unreadable file makes the guard neither refuse
// nor end the run.
TEST_F(WorkDirectoryGuardTest, UnreadableHostFilesAreLeftToTheRun) {
  ASSERT_EQ(system_.tree().unlink(nullptr, at("c/RA/config.ra")), 0);
  // Five bytes do not make up one area record, so no area directory comes out of this file.
  writeFile(at("c/RA/files.ra"), "short");
  EXPECT_EQ(refusal("C:\\FDB"), "");
  EXPECT_EQ(refusal("C:\\FILES"), "");
  // Without an upload in an area run, its directory is not looked at.
  EXPECT_EQ(refusal("C:\\STRAY", ""), "");
}

}  // namespace
}  // namespace pellax
