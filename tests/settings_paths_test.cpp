// End to end: settings and paths that cannot hurt the host, uploads that are
// worked or refused, text files made on Linux, messages that name the cause
// and the fix, and the bound of a description.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// The record cells after an import of FILE_ID.DIZ. YES in the third cell takes one blank less in
// front than the NO of a plain clean record does, so the columns after it stay where they are. The
// trailing blank belongs to the record, and the comparison is exact.
const char kImported[] = "PASS     YES    YES      NO     PASS ";

// Every file and directory under root, with the bytes of each file.
std::map<std::string, std::string> treeOf(const std::string& root) {
  std::map<std::string, std::string> tree;
  // The iterator does not follow links to directories, so a link such as UPLINK is a single entry
  // and what it points at is not listed a second time under the link's name.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // Cutting root.size() characters leaves the slash in front, so a key reads
    // "/FILES/UP/CLEAN.ZIP". This needs a root given without a slash at its end.
    std::string name = entry.path().string().substr(root.size());
    // is_regular_file() follows a link, so the second test is what keeps a link to a file from
    // being read as that file. Links and directories share one placeholder: a comparison of two
    // trees sees them appear or vanish, but not a link's new target, nor times or modes.
    tree[name] = entry.is_regular_file() && !entry.is_symlink()
                     ? readFile(entry.path().string())
                     : "<not a file>";
  }
  return tree;
}

// googletest makes a new fixture object for each test, so each starts with its own host: one file
// area, two file records and a real CLEAN.ZIP. SetUp leaves the settings out. A test has to write
// them before its first run, through writeSettingsWith or by hand.
class SettingsPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OTHER.ZIP has a description and CLEAN.ZIP, the last record, has none. The two DIZ tests at
    // the end rely on this: they expect the imported text directly after the bytes that FDB1.TXT
    // already holds.
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 CLEAN.ZIP\n");
    host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  }

  // The settings of a run with the given work directory, the usual log and a
  // scanner that passes everything.
  void writeSettingsWith(const std::string& workDir) {
    host.writeSettings({"WORKDIR " + workDir, "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x"});
  }

  HostFixture host;
};

// A directory is refused by what it is once resolved, not by how it is spelled, and the refusal
// has to come before anything on the host changes. The fixture's CLEAN.ZIP, STRAY/NEW.ZIP and
// PELLAX/KEEP.TXT are files that emptying the wrong directory would destroy.
TEST_F(SettingsPathsTest, AWorkDirectoryThatWouldEmptyTheHostIsRefused) {
  makeDirectories(host.at("STRAY"));
  host.makeZip("STRAY/NEW.ZIP", {{"README.TXT", "stray"}});
  // UPLINK is a second name for the directory of area 1. Its row passes only if the work directory
  // is compared after links are followed, since its text has nothing in common with the area's
  // path.
  fs::create_directory_symlink(host.at("FILES/UP"), host.at("UPLINK"));
  writeFile(host.at("PELLAX/KEEP.TXT"), "kept");
  const std::string clean = "C:\\FILES\\UP\\CLEAN.ZIP";
  const std::string area1 = "the directory C:\\FILES\\UP of file area 1";
  struct Case {
    std::string workDir;
    std::string what;  // why it is refused
    std::string upload;
  };
  // "C:\WORK\..\..\FILES\UP" shows the resolving: the first ".." leads from WORK to the root, the
  // second stays there, and FILES\UP then is area 1's directory. "." is the root too, since the
  // run starts there. C:\FILES is refused because it holds an area, though it is not one itself.
  const Case cases[] = {
      {"C:\\", "is the root of drive C:", clean},
      {".", "is the root of drive C:", clean},
      {"C:\\..\\..", "is the root of drive C:", clean},
      {"C:\\PELLAX", "is the home directory C:\\PELLAX (PELLAX)", clean},
      {"C:\\RA", "is the host's directory C:\\RA (RA)", clean},
      {"C:\\FDB", "is the file base directory C:\\FDB (config.ra)", clean},
      {"C:\\FDB\\TXT",
       "is the file database directory C:\\FDB\\TXT (config.ra)", clean},
      {"C:\\FILES", "holds " + area1 + " (files.ra)", clean},
      {"C:\\FILES\\UP", "is " + area1 + " (files.ra)", clean},
      {"c:/files/up", "is " + area1 + " (files.ra)", clean},
      {"C:\\WORK\\..\\..\\FILES\\UP", "is " + area1 + " (files.ra)", clean},
      {"C:\\UPLINK", "is " + area1 + " (files.ra)", clean},
      {"C:\\STRAY", "is the directory of the upload C:\\STRAY\\NEW.ZIP",
       "C:\\STRAY\\NEW.ZIP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.workDir);
    writeSettingsWith(c.workDir);
    // Taken after the settings are written, so that the row's own PELLAX.CFG does not count as a
    // change.
    std::map<std::string, std::string> before = treeOf(host.root());
    RunResult run = host.runPellax({c.upload, "DIZ"});
    EXPECT_EQ(run.exitCode, 99);
    // The whole output is compared, so a second message after the refusal fails the row as well.
    EXPECT_EQ(run.output,
              "PELLAX: WORKDIR " + c.workDir +
                  " (line 1 of C:\\PELLAX\\PELLAX.CFG) " + c.what +
                  "; PELLAX empties its work directory, so give WORKDIR a "
                  "directory of its own; nothing was done\n");
    // A log would show up here as a new entry, so this also checks that a refused work directory
    // leaves no LOGS/PELLAX.LOG behind.
    EXPECT_EQ(treeOf(host.root()), before);
  }
}

TEST_F(SettingsPathsTest, ARefusedRunNeverEmptiesTheDirectoryItStartedIn) {
  // pellax starts in the root of C:, here the work directory that is refused
  // or that start-up never enters.
  const std::vector<std::string> settings[] = {
      {"WORKDIR .", "SCANNER /bin/true x"},
      {"WORKDIR C:\\", "LOGFILE C:\\LOGS\\PELLAX.LOG"},
      {"WORKDIR .", "LOGFILE C:\\LOGS\\PELLAX.LOG"},
  };
  // The first row has no LOGFILE and the other two have no SCANNER, so the settings are incomplete
  // in different ways. Each row needs at least two lines, as the trace reads lines[0] and
  // lines[1].
  for (const std::vector<std::string>& lines : settings) {
    SCOPED_TRACE(lines[0] + " " + lines[1]);
    host.writeSettings(lines);
    std::map<std::string, std::string> before = treeOf(host.root());
    RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"});
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_EQ(treeOf(host.root()), before);
  }
}

TEST_F(SettingsPathsTest,
       AWorkDirectoryOfItsOwnIsAcceptedAndDotDotStaysOnTheDrive) {
  // "C:\..\..\WORK2" is C:\WORK2 (on DOS ".." at a root stays there), not a
  // directory beside the drive's Linux root.
  makeDirectories(host.at("WORK2"));
  // The order matters: the settings name WORK2, useWorkDirectory then makes it a directory that
  // runs have used, and only after that is the leftover put in. A run refuses a directory with
  // files in it that no run has taken.
  writeSettingsWith("C:\\WORK2");
  host.useWorkDirectory();
  writeFile(host.at("WORK2/LEFTOVER.TXT"), "left by a killed run");
  makeDirectories(host.at("PELLAX/WORK"));
  // C:\PELLAX\WORK lies beneath the home directory and is accepted, while the home directory
  // itself is refused in the test above. Being inside a protected directory is thus no reason for
  // a refusal.
  for (const std::string& workDir :
       {std::string("C:\\WORK"), std::string("C:\\..\\..\\WORK2"),
        std::string("C:\\PELLAX\\WORK")}) {
    SCOPED_TRACE(workDir);
    // Without this the records of the rows before would still be in the log, and the comparison
    // with a single record would fail from the second row on.
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    writeSettingsWith(workDir);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(host.records(), std::vector<std::string>{recordCells(
                                  1, "CLEAN.ZIP", kCleanFileCells)});
  }
  // LEFTOVER.TXT is gone, so the row with "C:\..\..\WORK2" did work in the drive's own WORK2 and
  // emptied it.
  EXPECT_TRUE(host.entries("WORK2").empty());
}

TEST_F(SettingsPathsTest, AnUploadIsWorkedOrRefusedNeverPassedUnseen) {
  writeSettingsWith("C:\\WORK");
  writeFile(host.at("FILES/UP/Long name upload.zip"), "long");
  // LONGNAME1 has nine characters before the dot, one more than the eight that DOS allows. It is
  // the closest miss, beside a name that breaks the rules with its blanks and its length.
  writeFile(host.at("FILES/UP/LONGNAME1.ZIP"), "long");
  // The link points at a good upload. Named directly it is refused as no plain file. In the
  // wildcard and area runs it is neither worked nor listed as passed over: those rows expect one
  // record and two passed-over names.
  fs::create_symlink("CLEAN.ZIP", host.at("FILES/UP/LINK.ZIP"));
  const std::string up = host.at("FILES/UP");
  // A file that is there is never reported as "not found", though the exit
  // code stays 2.
  const std::string dosName =
      "is not a name DOS can hold (at most 8 characters, then a dot and at "
      "most 3; letters, digits and ! # $ % & ( ) - @ ^ _ { } ~ only): rename "
      "it; nothing was done";
  // The order is part of the expectation: LONGNAME1.ZIP comes first, although it was created
  // second, because "O" sorts before "o" by byte value.
  const std::string passedOver =
      "PELLAX: passed over C:\\FILES\\UP\\LONGNAME1.ZIP: its name is not one "
      "DOS could hold\n"
      "PELLAX: passed over C:\\FILES\\UP\\Long name upload.zip: its name is "
      "not one DOS could hold\n";
  const std::string worked = recordCells(1, "CLEAN.ZIP", kCleanFileCells);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
    std::vector<std::string> records;
  };
  // A missing directory on the way to the upload is still error 2 and not 3. "C:FILESUPCLEAN.ZIP"
  // has no backslash after the colon, so it is looked up from the current directory of C:, here
  // the root, which gives [root/FILESUPCLEAN.ZIP] and the hint about quoting.
  const Case cases[] = {
      {{"C:\\FILES\\UP\\NOPE.ZIP"},
       2,
       "PELLAX: error 2 (file not found) looking for the upload "
       "C:\\FILES\\UP\\NOPE.ZIP [" +
           up + "/NOPE.ZIP]\n",
       {}},
      {{"C:\\FILES\\UP\\Long name upload.zip"},
       2,
       "PELLAX: the upload C:\\FILES\\UP\\Long name upload.zip [" + up +
           "/Long name upload.zip] " + dosName + "\n",
       {}},
      {{"C:\\FILES\\UP\\LONGNAME1.ZIP"},
       2,
       "PELLAX: the upload C:\\FILES\\UP\\LONGNAME1.ZIP [" + up +
           "/LONGNAME1.ZIP] " + dosName + "\n",
       {}},
      {{"C:\\FILES\\UP\\LINK.ZIP"},
       2,
       "PELLAX: the upload C:\\FILES\\UP\\LINK.ZIP [" + up +
           "/LINK.ZIP] is a link, a device or a FIFO, not a plain file; "
           "nothing was done\n",
       {}},
      // One line for one fault: no notice of the unlisted directory first.
      {{"C:\\FILES\\UP"},
       2,
       "PELLAX: the upload C:\\FILES\\UP [" + up +
           "] is a directory, not a file; nothing was done\n",
       {}},
      // An argument that names nothing is no upload, never a walk that
      // finds nothing and passes.
      {{""},
       2,
       "PELLAX: no upload was named (the first argument is empty): give the "
       "upload's path, or AREA for an area run; nothing was done\n",
       {}},
      {{" \t "},
       2,
       "PELLAX: no upload was named (the first argument is only blanks): "
       "give the upload's path, or AREA for an area run; nothing was done\n",
       {}},
      {{"C:"},
       2,
       "PELLAX: the upload C: [" + host.root() +
           "] is a directory, not a file; nothing was done\n",
       {}},
      {{"\\"},
       2,
       "PELLAX: the upload C:\\ [" + host.root() +
           "] is a directory, not a file; nothing was done\n",
       {}},
      {{"C:\\FILES\\NOPE\\NEW.ZIP"},
       2,
       "PELLAX: error 2 (file not found) looking for the upload "
       "C:\\FILES\\NOPE\\NEW.ZIP [" +
           host.at("FILES/NOPE/NEW.ZIP") + "]\n",
       {}},
      // The shell took the backslashes of an unquoted path.
      {{"C:FILESUPCLEAN.ZIP"},
       2,
       "PELLAX: error 2 (file not found) looking for the upload "
       "C:FILESUPCLEAN.ZIP [" +
           host.at("FILESUPCLEAN.ZIP") +
           "]; if this was a path with backslashes, the shell took them "
           "away: quote it ('C:\\FILES\\UP\\NEW.ZIP')\n",
       {}},
      {{"C:/FILES/UP/CLEAN.ZIP"}, 0, "", {worked}},
      {{"c:\\files\\up\\clean.zip"}, 0, "", {worked}},
      {{up + "/CLEAN.ZIP"}, 0, "", {worked}},
      // A relative path is taken from the directory pellax starts in.
      {{"FILES\\UP\\CLEAN.ZIP"}, 0, "", {worked}},
      {{"FILES/UP/clean.zip"}, 0, "", {worked}},
      {{"C:\\FILES\\UP\\*.ARJ"}, 0, "", {}},
      {{"C:\\FILES\\UP\\*.ZIP"}, 0, passedOver, {worked}},
      // An area run ends with its summary line.
      {{"AREA", "1"},
       0,
       passedOver +
           "PELLAX: 1 file worked: 1 passed, 0 damaged, 0 infected; 0 "
           "imported, 0 commented; 2 passed over for their names; exit code "
           "0\n",
       {worked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(host.records(), c.records);
    // A refused upload is found out after the log was opened, so the run ends with the error line
    // there. That differs from a refused WORKDIR, which leaves no log at all.
    if (c.exitCode != 0) {
      EXPECT_EQ(host.logLines().back(), kErrorLine);
    }
    EXPECT_TRUE(pathExists(host.at("FILES/UP/CLEAN.ZIP")));
  }
}

TEST_F(SettingsPathsTest, SettingsWrittenOnLinuxReadAsMeant) {
  // The script prints a word where /bin/true would stay silent, so the output proves that the
  // SCANNER line was taken apart correctly and its program started.
  std::string scanner = host.makeScript("SCAN.SH", "#!/bin/sh\necho scanned\n");
  const std::string unknown =
      "PELLAX: C:\\PELLAX\\PELLAX.CFG line 4: SCANER is not a key PELLAX knows "
      "(WORKDIR, LOGFILE, SCANNER, COMMENT, SCANUPLOAD, TIMEOUT, CONFINE, "
      "SCANERROR, REPORT, DEPTH, MAXINNER, MAXFILES, MAXBYTES, FILETIMEOUT, "
      "UNOPENED, RUNAS, SCANNET, JOBS, RAWSCANNER); the "
      "line is ignored\n";
  struct Case {
    std::string name;
    std::string file;
    std::string output;
  };
  // The tabs row has a tab before a key, two between key and value, and one after a value. None of
  // them may end up in a path, or the run would miss its log directory or its scanner.
  const Case cases[] = {
      {"CR LF, as before",
       "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\nSCANNER " +
           scanner + " x\r\n",
       ""},
      {"LF",
       "WORKDIR C:\\WORK\nLOGFILE C:\\LOGS\\PELLAX.LOG\nSCANNER " + scanner +
           " x\n",
       ""},
      {"tabs",
       "WORKDIR\tC:\\WORK\nLOGFILE\t\tC:\\LOGS\\PELLAX.LOG\t\n\tSCANNER\t" +
           scanner + " x\n",
       ""},
      {"double blanks",
       "WORKDIR  C:\\WORK\r\nLOGFILE  C:\\LOGS\\PELLAX.LOG  \r\nSCANNER  " +
           scanner + "  x\r\n",
       ""},
      {"an unknown key",
       "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\PELLAX.LOG\r\nSCANNER " +
           scanner + " x\r\nSCANER /bin/false\r\n",
       unknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    // Written as raw bytes, not through writeSettings, so that the line ends, tabs and double
    // blanks of the row reach PELLAX unchanged.
    writeFile(host.at("PELLAX/PELLAX.CFG"), c.file);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"});
    EXPECT_EQ(run.exitCode, 0);
    // The scanner ran: its line comes through PELLAX's console.
    EXPECT_EQ(run.output, c.output + "scanned\n");
    EXPECT_EQ(host.records(), std::vector<std::string>{recordCells(
                                  1, "CLEAN.ZIP", kCleanFileCells)});
  }
}

TEST_F(SettingsPathsTest, MessagesNameTheMissingVariableDriveOrLine) {
  const std::string root = host.root();
  const std::string unmappedC =
      "drive C: is not mapped: set PELLAX_DRIVE_C to the Linux directory it "
      "stands for";
  struct Case {
    std::string name;
    std::vector<std::string> settings;  // empty: the usual ones
    std::map<std::string, std::string> env;
    int exitCode;
    std::string output;
  };
  const Case cases[] = {
      {"PELLAX unset",
       {},
       {{"PELLAX", "<unset>"}},
       2,
       "PELLAX: error 2 (file not found) opening \\PELLAX.CFG [" + root +
           "/PELLAX.CFG]; the variable PELLAX is not set: set it to the "
           "directory that holds PELLAX.CFG\n"},
      {"RA unset",
       {},
       {{"RA", "<unset>"}},
       2,
       "PELLAX: error 2 (file not found) opening \\config.ra [" + root +
           "/config.ra]; the variable RA is not set: set it to the host's "
           "directory that holds config.ra and files.ra\n"},
      // One line for one fault: the run never left its start directory, so
      // it does not go back to the home it could not read.
      {"drive C unmapped",
       {},
       {{"PELLAX_DRIVE_C", "<unset>"}},
       3,
       "PELLAX: error 3 (path not found) opening C:\\PELLAX\\PELLAX.CFG []; " +
           unmappedC + "\n"},
      {"drive C mapped to a directory that does not exist",
       {},
       {{"PELLAX_DRIVE_C", root + "/gone"}},
       3,
       "PELLAX: error 3 (path not found) opening C:\\PELLAX\\PELLAX.CFG [" +
           root + "/gone/PELLAX/PELLAX.CFG]; drive C: is mapped to " + root +
           "/gone, which does not exist: set PELLAX_DRIVE_C to the Linux "
           "directory it stands for\n"},
      // Linux paths are the directories they name.
      {"PELLAX and RA as Linux paths",
       {},
       {{"PELLAX", root + "/PELLAX"}, {"RA", root + "/RA/"}},
       0,
       ""},
      {"WORKDIR on an unmapped drive",
       {"WORKDIR Q:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG"},
       {},
       15,
       "PELLAX: error 15 (invalid drive) changing directory to Q:\\WORK []; "
       "drive Q: is not mapped: set PELLAX_DRIVE_Q to the Linux directory it "
       "stands for; set by WORKDIR in line 1 of C:\\PELLAX\\PELLAX.CFG\n"},
      {"a missing work directory",
       {"LOGFILE C:\\LOGS\\PELLAX.LOG", "WORKDIR C:\\NOWHERE"},
       {},
       3,
       "PELLAX: error 3 (path not found) changing directory to C:\\NOWHERE [" +
           root +
           "/NOWHERE]; set by WORKDIR in line 2 of C:\\PELLAX\\PELLAX.CFG\n"},
      {"a missing log directory",
       {"WORKDIR C:\\WORK", "LOGFILE C:\\NOLOGS\\PELLAX.LOG"},
       {},
       3,
       "PELLAX: error 3 (path not found) opening C:\\NOLOGS\\PELLAX.LOG [" +
           root +
           "/NOLOGS/PELLAX.LOG]; set by LOGFILE in line 2 of "
           "C:\\PELLAX\\PELLAX.CFG\n"},
      // A relative drive root is taken from the start directory, once.
      {"a relative drive root", {}, {{"PELLAX_DRIVE_C", "."}}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    // An empty list means the usual settings. Here it does not mean a missing PELLAX.CFG, as the
    // same field does in the start-up test of the session tests.
    if (c.settings.empty()) {
      writeSettingsWith("C:\\WORK");
    } else {
      host.writeSettings(c.settings);
    }
    RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"}, c.env);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
  }
}

TEST_F(SettingsPathsTest, RunMessagesNameTheFix) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string scanner;  // the SCANNER line's program
    int exitCode;
    std::string output;
  };
  const std::string settings = "C:\\PELLAX\\PELLAX.CFG";
  // An area run that fails still prints its summary, and repeats the error there after "stopped:".
  // A run over one named upload has no summary, so its error is the single line.
  const Case cases[] = {
      {"an area past the end of files.ra",
       {"AREA", "9"},
       "/bin/true",
       100,
       "PELLAX: error 100 (read past end of file) reading C:\\RA\\files.ra [" +
           host.at("RA/files.ra") +
           "]; files.ra holds 1 areas, so there is no area 9\n"
           "PELLAX: 0 files worked: 0 passed, 0 damaged, 0 infected; 0 "
           "imported, 0 commented; 0 passed over for their names; exit code "
           "100; stopped: error 100 (read past end of file) reading "
           "C:\\RA\\files.ra [" +
           host.at("RA/files.ra") +
           "]; files.ra holds 1 areas, so there is no area 9\n"},
      {"a scanner given without its directory",
       {"C:\\FILES\\UP\\CLEAN.ZIP"},
       "true",
       2,
       "PELLAX: error 2 (file not found) starting program true [true]; "
       "programs are not looked up along PATH: give the full path, such as "
       "/usr/bin/true; the SCANNER line of " +
           settings + " names it\n"},
      {"a scanner that is not installed",
       {"C:\\FILES\\UP\\CLEAN.ZIP"},
       "/usr/bin/no-such-scanner",
       2,
       "PELLAX: error 2 (file not found) starting program "
       "/usr/bin/no-such-scanner [/usr/bin/no-such-scanner]; the SCANNER line "
       "of " +
           settings + " names it\n"},
      {"--version", {"--version"}, "/bin/true", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER " + c.scanner + " x"});
    RunResult run = host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    // The build text varies, so the version line is checked by its beginning and its shape: the
    // first line end must be the last character. On empty output that second check alone would
    // pass, since find gives npos and size() - 1 wraps to the same value. The check of the
    // beginning catches that.
    if (c.name == "--version") {
      EXPECT_EQ(run.output.rfind("PELLAX v2.00 (build ", 0), 0u) << run.output;
      EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output);
    }
  }

  // A missing unpacker names where its command comes from.
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /usr/bin/no-such-unzip @\n"
      "area C:\\FILES\\UP\n");
  // Written again so that this part does not depend on whichever scanner the last row of the loop
  // left in the settings.
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /bin/true x"});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.output,
            "PELLAX: error 2 (file not found) starting program "
            "/usr/bin/no-such-unzip [/usr/bin/no-such-unzip]; the unpack "
            "command for this type in C:\\RA\\config.ra names it\n");
}

TEST_F(SettingsPathsTest, ADescriptionOfNinetyMegabytesOfBareCRsIsBounded) {
  writeSettingsWith("C:\\WORK");
  // 90 << 20 is 94,371,840 carriage returns. Bytes that are all alike pack so well that the ZIP
  // stays below 1 MiB, which the next line asserts: a small upload, but a very large description.
  host.makeZip("FILES/UP/CLEAN.ZIP",
               {{"FILE_ID.DIZ", std::string(90 << 20, '\r')}});
  ASSERT_LT(fs::file_size(host.at("FILES/UP/CLEAN.ZIP")), 1u << 20);
  std::string before = readFile(host.at("FDB/TXT/FDB1.TXT"));
  RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP", "DIZ"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output,
            "Importing FILE_ID.DIZ into file database for CLEAN.ZIP\n"
            "PELLAX: FILE_ID.DIZ of CLEAN.ZIP has more than 100 lines; the "
            "first 100 were imported, the rest dropped\n");
  std::string after = readFile(host.at("FDB/TXT/FDB1.TXT"));
  std::string appended;
  // Each bare CR counts as the end of an empty line, so the 100 lines that are kept become 100
  // times CR LF, 200 bytes in all.
  for (int i = 0; i < 100; ++i) appended += "\r\n";
  // The length 2 is needed because the text's end mark holds a NUL, at which a plain C string
  // would stop.
  EXPECT_EQ(after, before + appended + std::string(" \0", 2));
  EXPECT_EQ(host.records(),
            std::vector<std::string>{recordCells(1, "CLEAN.ZIP", kImported)});
  RunResult check =
      host.run({HostFixture::binary("pellax-host"), "check", "1"});
  EXPECT_EQ(check.exitCode, 0) << check.output;
}

TEST_F(SettingsPathsTest, ADescriptionMadeOnLinuxKeepsItsLines) {
  writeSettingsWith("C:\\WORK");
  host.makeZip("FILES/UP/CLEAN.ZIP",
               {{"FILE_ID.DIZ", "Great tool\nVersion 2\n"}});
  std::string before = readFile(host.at("FDB/TXT/FDB1.TXT"));
  RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP", "DIZ"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // The bare LF of each line is stored as CR LF. The 25 bytes are 10 + 2 for the first line, 9 + 2
  // for the second, and the blank and NUL that end the text. A wrong count would cut off the NUL
  // or read past the intended text.
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")),
            before + std::string("Great tool\r\nVersion 2\r\n \0", 25));
}

}  // namespace
}  // namespace pellax::testing
