// End to end: the area walk and the per-file pipeline with the real unzip
// and clamscan, and stub programs where a case needs exact control.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Runs PELLAX end to end against a made-up host and judges each run by its exit code, the log and
// what is left in the work directory. Each test gets its own fixture object: SetUp writes the
// standard settings, the test lays out the areas and archives, and only then starts the program.
// The codes told apart are 0 for a pass, 120 for a failed unpack, 121 for a virus, 100 for an area
// out of range and 2 for a missing tool. Runs within one test add to the same log, so a test that
// compares a single run's records removes the log first.
class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override { host.writeStandardSettings(); }

  // A program that writes its arguments to standard output, one line
  // "ARGS: ..." per run (an unpacker may write nowhere but the work
  // directory), and exits with status.
  std::string recorder(const std::string& name, int status) {
    std::string path = host.at(name);
    // Inside the quotes the shell joins the arguments with single spaces, so one run gives exactly
    // one line to compare, whatever the number of arguments.
    writeFile(path, "#!/bin/sh\necho \"ARGS: $@\"\nexit " +
                        std::to_string(status) + "\n");
    // The script is started by its path as the archiver's program, so it needs the execute bit.
    chmod(path.c_str(), 0755);
    return path;
  }

  // The recorder's lines in a run's output, without their "ARGS: ".
  static std::string recordedArgs(const std::string& output) {
    std::string args;
    size_t at = 0;
    // The 6 is the length of "ARGS: ", so "ARGS: -x A.ZIP" adds "-x A.ZIP" and a newline. Two runs
    // of the recorder give two lines, which lets a caller see a program run twice. A last line
    // without a newline is taken to the end of the output, and the search from npos then ends the
    // loop.
    while ((at = output.find("ARGS: ", at)) != std::string::npos) {
      size_t end = output.find('\n', at);
      args += output.substr(at + 6, end - at - 6) + "\n";
      at = end;
    }
    return args;
  }

  HostFixture host;
};

TEST_F(PipelineTest, CleanUploadPasses) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "CLEAN.ZIP", kCleanFileCells)});
  // The unpacked README.TXT must be gone from the work directory once the run is over. The tests
  // that stop with 120 and 121 ask the same of a failed run.
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(PipelineTest, DamagedArchiveStopsWith120AndUnzipsOwnWord) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/GOOD.ZIP", {{"A.TXT", std::string(5000, 'a')}});
  std::string zip = readFile(host.at("FILES/UP/GOOD.ZIP"));
  // A zip without an archive comment ends in a 22-byte end record, so cutting 30 bytes takes that
  // record and the tail of the central directory. The file data at the front stays whole, yet
  // unzip can't find its way into the archive.
  writeFile(host.at("FILES/UP/BAD.ZIP"), zip.substr(0, zip.size() - 30));
  fs::remove(host.at("FILES/UP/GOOD.ZIP"));
  // The expected errorlevel is taken from unzip itself instead of being written down here. The
  // status has to be printed, because the shell's own exit code is that of the final echo. The
  // probe has its own directory, so it leaves nothing in the work directory that is checked below.
  RunResult direct =
      host.run({"/bin/sh", "-c",
                "cd '" + host.at("zip-probe") + "' 2>/dev/null || mkdir '" +
                    host.at("zip-probe") + "'; cd '" + host.at("zip-probe") +
                    "' && /usr/bin/unzip -o -qq '" +
                    host.at("FILES/UP/BAD.ZIP") + "'; echo status=$?"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(direct.output, m, std::regex("status=(\\d+)")));
  std::string word = m[1];
  // A 0 here would mean that unzip accepted the damaged file, and the rest of the test would prove
  // nothing.
  ASSERT_NE(word, "0");

  RunResult run = host.runPellax({"C:\\FILES\\UP\\BAD.ZIP"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  std::vector<std::string> lines = host.logLines();
  // Guards the index below: the message with the errorlevel is the fifth line from the end, and
  // the error line with the file's name is the last.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5], "BAD.ZIP may be corrupted. Errorlevel " +
                                         word + " returned by unpacker.");
  EXPECT_EQ(lines.back(), std::string(kErrorLine) + "BAD.ZIP");
  EXPECT_TRUE(logRecords(lines).empty());
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(PipelineTest, VirusOnTheThirdFileOfAnAreaStopsWith121) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("FILES/UP/A1.ZIP", {{"ONE.TXT", "one"}});
  host.makeZip("FILES/UP/A2.ZIP", {{"TWO.TXT", "two"}});
  host.makeZip("FILES/UP/A3.ZIP", {{"EICAR.COM", HostFixture::eicar()}});
  host.makeZip("FILES/UP/A4.ZIP", {{"FOUR.TXT", "four"}});
  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  std::vector<std::string> lines = host.logLines();
  // A3.ZIP gets no record because it failed, and A4.ZIP none because the walk stops at the first
  // virus. A run that carried on would show a third record here.
  EXPECT_EQ(logRecords(lines), (std::vector<std::string>{
                                   recordCells(1, "A1.ZIP", kCleanFileCells),
                                   recordCells(1, "A2.ZIP", kCleanFileCells)}));
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5],
            "A3.ZIP may contain a virus. Errorlevel 1 returned by scanner.");
  EXPECT_EQ(lines.back(), std::string(kErrorLine) + "A3.ZIP");
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(PipelineTest, RunModesWorkTheRightAreas) {
  // The third area has no directory. It still counts as an area, so AREA 3 succeeds with nothing
  // to do, while AREA 6 lies past the five areas and ends with 100.
  host.makeStandardHost(
      {"C:\\FILES\\A1", "C:\\FILES\\A2", "", "C:\\FILES\\A4", "C:\\FILES\\A5"});
  for (int area : {1, 2, 4, 5}) {
    host.makeZip(
        "FILES/A" + std::to_string(area) + "/F" + std::to_string(area) + ".ZIP",
        {{"X.TXT", "x"}});
  }
  struct Case {
    std::vector<std::string> args;
    std::vector<int> areas;
    int exitCode;
  };
  // A number that is 0 or isn't wholly a number means every area: "12X" works all four
  // directories, where reading it as 12 would be out of range and give 100. The keyword counts in
  // either case, but only as the whole argument, so a path that ends in \AREA is still an upload
  // path and works area 4.
  const Case cases[] = {
      {{"AREA", "2"}, {2}, 0},
      {{"area", "5"}, {5}, 0},
      {{"AREA"}, {1, 2, 4, 5}, 0},
      {{"AREA", "0"}, {1, 2, 4, 5}, 0},
      {{"AREA", "X"}, {1, 2, 4, 5}, 0},
      {{"AREA", "12X"}, {1, 2, 4, 5}, 0},
      {{"AREA", "3"}, {}, 0},
      {{"AREA", "6"}, {}, 100},
      {{"AREA", "-1"}, {}, 100},
      {{"C:\\FILES\\A4\\*.ZIP"}, {4}, 0},
      {{"C:\\FILES\\A4\\AREA"}, {4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    // Without this the records of the cases before would be counted with this one's.
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    std::vector<std::string> expected;
    for (int area : c.areas) {
      expected.push_back(recordCells(area, "F" + std::to_string(area) + ".ZIP",
                                     kCleanFileCells));
    }
    std::vector<std::string> lines = host.logLines();
    EXPECT_EQ(logRecords(lines), expected);
    if (c.exitCode == 100) {
      // No file was being worked when the area was refused, so the error line stands without a
      // name after it.
      EXPECT_EQ(lines.back(), kErrorLine);
    }
  }
}

TEST_F(PipelineTest, WildcardUploadNamesEachFileByItsOwnName) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  // B.ZIP is made before A.ZIP, yet A.ZIP is expected first in the log, so the order of making
  // must not show through.
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  host.makeZip("FILES/UP/A.ZIP", {{"A.TXT", "a"}});
  writeFile(host.at("FILES/UP/C.TXT"), "not matched");
  RunResult run = host.runPellax({"C:\\FILES\\UP\\*.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), (std::vector<std::string>{
                                recordCells(1, "A.ZIP", kCleanFileCells),
                                recordCells(1, "B.ZIP", kCleanFileCells)}));
}

TEST_F(PipelineTest, NoscanSwitchesAndWhatTheUnpackerIsGiven) {
  std::string unpacker = recorder("UNPACK.SH", 0);
  host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                " -x @\narea C:\\FILES\\UP\n");
  // An archive that lists no entry: the recorder unpacks nothing.
  writeFile(host.at("FILES/UP/NEW.ZIP"), storedZip({}));
  std::string native = host.at("FILES/UP/NEW.ZIP");
  struct Case {
    std::vector<std::string> args;
    std::string unpackerArgs;  // "" when it must not run
    std::string cells;
  };
  // NOSCAN alone leaves the unpacker nothing to do. With DIZ added it is asked only for the three
  // description files, in either order of the switches. DIZ without NOSCAN needs the whole archive
  // for the scanner, so no names follow the path. The @ of the archiver line becomes the native
  // path.
  const Case cases[] = {
      {{"C:\\FILES\\UP\\NEW.ZIP", "NOSCAN"},
       "",
       " N/A      NO     NO      NO      N/A"},
      {{"C:\\FILES\\UP\\NEW.ZIP", "noscan", "DIZ"},
       "-x " + native + " FILE_ID.DIZ DESC.SDN DESC.SDI",
       " N/A      NO     NO      NO      N/A"},
      {{"C:\\FILES\\UP\\NEW.ZIP", "diz", "NoScan"},
       "-x " + native + " FILE_ID.DIZ DESC.SDN DESC.SDI",
       " N/A      NO     NO      NO      N/A"},
      {{"C:\\FILES\\UP\\NEW.ZIP", "DIZ"}, "-x " + native, kCleanFileCells},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax(c.args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The newline makes this an exact count as well: one run is expected where arguments are
    // given, and none where they are empty.
    EXPECT_EQ(recordedArgs(run.output),
              c.unpackerArgs.empty() ? "" : c.unpackerArgs + "\n");
    std::vector<std::string> records = host.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0], recordCells(1, "NEW.ZIP", c.cells));
  }
}

TEST_F(PipelineTest, UploadOfATypeNoArchiverUnpacksIsScannedAsItself) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  writeFile(host.at("FILES/UP/NOTES.TXT"), "plain text");
  writeFile(host.at("FILES/UP/EICAR.COM"), HostFixture::eicar());
  RunResult clean = host.runPellax({"C:\\FILES\\UP\\NOTES.TXT"});
  EXPECT_EQ(clean.exitCode, 0) << clean.output;
  RunResult infected = host.runPellax({"C:\\FILES\\UP\\EICAR.COM"});
  EXPECT_EQ(infected.exitCode, 121) << infected.output;
  // Both runs wrote to this log: the one record comes from the first, the closing error line from
  // the second.
  std::vector<std::string> lines = host.logLines();
  EXPECT_EQ(logRecords(lines), std::vector<std::string>{recordCells(
                                   1, "NOTES.TXT", kCleanFileCells)});
  EXPECT_EQ(lines.back(), std::string(kErrorLine) + "EICAR.COM");
  // The upload itself stays where it was.
  EXPECT_TRUE(pathExists(host.at("FILES/UP/EICAR.COM")));
}

TEST_F(PipelineTest, SecondArchiveTypeThroughArj) {
  if (!haveProgram("/usr/bin/arj")) GTEST_SKIP() << "arj not installed";
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /usr/bin/unzip -o -qq @\n"
      "archiver ARJ /usr/bin/arj x -y @\narea C:\\FILES\\UP\n");
  makeDirectories(host.at("arj-staging"));
  makeDirectories(host.at("FILES/UP"));
  writeFile(host.at("arj-staging/EICAR.COM"), HostFixture::eicar());
  writeFile(host.at("arj-staging/CLEAN.TXT"), "clean");
  // The commands are chained with &&, so a failure at any step shows in the exit code. CLEAN.ARJ
  // must exist before its first 40 bytes are copied to make BROKEN.ARJ.
  RunResult made = host.run(
      {"/bin/sh", "-c",
       "cd '" + host.at("arj-staging") + "' && /usr/bin/arj a -y '" +
           host.at("FILES/UP/CLEAN.ARJ") +
           "' CLEAN.TXT && /usr/bin/arj a -y '" +
           host.at("FILES/UP/VIRUS.ARJ") + "' EICAR.COM && head -c 40 '" +
           host.at("FILES/UP/CLEAN.ARJ") + "' > '" +
           host.at("FILES/UP/BROKEN.ARJ") + "'"});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\CLEAN.ARJ"}).exitCode, 0);
  EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\VIRUS.ARJ"}).exitCode, 121);
  EXPECT_EQ(host.runPellax({"C:\\FILES\\UP\\BROKEN.ARJ"}).exitCode, 120);
  std::vector<std::string> lines = host.logLines();
  EXPECT_EQ(logRecords(lines), std::vector<std::string>{recordCells(
                                   1, "CLEAN.ARJ", kCleanFileCells)});
  EXPECT_EQ(lines.back(), std::string(kErrorLine) + "BROKEN.ARJ");
}

TEST_F(PipelineTest, UploadInADirectoryNoAreaListsIsWorkedWhereItLies) {
  host.makeStandardHost({"C:\\FILES\\UP", "C:\\FILES\\OTHER"});
  makeDirectories(host.at("FILES/OTHER"));
  host.makeZip("FILES/STRAY/NEW.ZIP", {{"FILE_ID.DIZ", "stray\r\n"}});
  // The archive carries a description and the run asks for it with DIZ, so there is something that
  // could be written to a listed area by mistake. The second area's text must come out unchanged,
  // and the record shows area 0.
  writeFile(host.at("FDB/TXT/FDB2.TXT"), "xx");
  std::string before = readFile(host.at("FDB/TXT/FDB2.TXT"));
  RunResult run = host.runPellax({"C:\\FILES\\STRAY\\NEW.ZIP", "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("no file area lists C:\\FILES\\STRAY"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(0, "NEW.ZIP", kCleanFileCells)});
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB2.TXT")), before);
}

TEST_F(PipelineTest, UnlistedUploadIsFoundWhereItLiesWhateverItsPathsForm) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("NEW.ZIP", {{"README.TXT", "root"}});
  // A directory of 68 characters, longer than the part the area lookup keeps.
  std::string longDirectory =
      "FILES/STRAY/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/"
      "EEEEEEEE/FFFFFFFF";
  host.makeZip(longDirectory + "/NEW.ZIP", {{"README.TXT", "deep"}});
  std::string longUpload = "C:\\" + longDirectory + "\\NEW.ZIP";
  std::replace(longUpload.begin(), longUpload.end(), '/', '\\');
  // The first two forms, one without a backslash after the drive and one without a drive, both
  // mean the NEW.ZIP in the root. It can be worked twice because an upload stays where it lies.
  for (const std::string& upload :
       {std::string("C:NEW.ZIP"), std::string("\\NEW.ZIP"), longUpload}) {
    RunResult run = host.runPellax({upload});
    EXPECT_EQ(run.exitCode, 0) << upload << "\n" << run.output;
  }
  EXPECT_EQ(host.records(), std::vector<std::string>(
                                3, recordCells(0, "NEW.ZIP", kCleanFileCells)));
}

TEST_F(PipelineTest, LeftoversOfAnEarlierRunAreGoneBeforeTheFirstFile) {
  host.makeStandardHost({"C:\\FILES\\UP"}, "file 1 CLEAN.ZIP\n");
  host.makeZip("FILES/UP/CLEAN.ZIP", {{"README.TXT", "hello"}});
  host.useWorkDirectory();
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  // Either leftover would show: the description would be taken up because of DIZ and change the
  // area's text, and the virus would end the run with 121. The archive itself holds only
  // README.TXT.
  writeFile(host.at("WORK/FILE_ID.DIZ"), "planted description\r\n");
  writeFile(host.at("WORK/EICAR.COM"), HostFixture::eicar());
  std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  RunResult run = host.runPellax({"C:\\FILES\\UP\\CLEAN.ZIP", "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "CLEAN.ZIP", kCleanFileCells)});
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")), text);
}

TEST_F(PipelineTest, MissingScannerOrUnpackerEndsTheRunInsteadOfPassing) {
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /nonexistent/unzip -o @\n"
      "area C:\\FILES\\UP\n");
  writeFile(host.at("FILES/UP/NEW.ZIP"), "zip");
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  // The code is 2 and not 120, so a missing unpacker isn't reported as a damaged archive.
  EXPECT_EQ(run.exitCode, 2) << run.output;
  EXPECT_NE(run.output.find("/nonexistent/unzip"), std::string::npos);

  host.makeStandardHost({"C:\\FILES\\UP"});
  fs::remove(host.at("FILES/UP/NEW.ZIP"));
  host.makeZip("FILES/UP/NEW.ZIP", {{"A.TXT", "a"}});
  // These settings leave out the SCANNER line, while the archive is now a real one that unpacks.
  // The run must end with 2 and write no record, since a record would show the file as passed
  // without a scan.
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG"});
  RunResult noScanner = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(noScanner.exitCode, 2) << noScanner.output;
  EXPECT_NE(noScanner.output.find("SCANNER"), std::string::npos);
  EXPECT_TRUE(host.records().empty());
}

}  // namespace
}  // namespace pellax::testing
