#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/run_end.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

ProgramSettings parse(std::string_view bytes) {
  LineReader lines(bytes);
  return parseProgramSettings(lines);
}

TEST(ParseProgramSettingsTest, Table) {
  struct Case {
    std::string name;
    std::string file;
    ProgramSettings want;  // workDir, logFile, scannerProgram, scannerTail
  };
  const std::string kBasic =
      "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\SCAN.LOG\r\n"
      "SCANNER C:\\AV\\SCAN.EXE /A /B\r\n";
  const std::vector<Case> cases = {
      {"basic",
       kBasic,
       {"C:\\WORK", "C:\\LOGS\\SCAN.LOG", "C:\\AV\\SCAN.EXE",
        "C:\\WORK\\*.*  /A /B"}},
      {"key case folds, value keeps its case",
       "workdir c:\\Work\r\nLogFile log.txt\r\nsCaNnEr scan.exe /x\r\n",
       {"c:\\Work", "log.txt", "scan.exe", "c:\\Work\\*.*  /x"}},
      {"double blank: the value begins with a blank",
       "WORKDIR  C:\\WORK\r\n",
       {" C:\\WORK", "", "", " C:\\WORK\\*.* "}},
      {"trailing blanks and a trailing backslash stay",
       "WORKDIR C:\\WORK\\ \r\n",
       {"C:\\WORK\\ ", "", "", "C:\\WORK\\ \\*.* "}},
      {"key without a blank changes nothing",
       "WORKDIR C:\\W\r\nWORKDIR\r\nLOGFILE\r\n",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"leading blank: no keyword",
       " WORKDIR C:\\W\r\n",
       {"", "", "", "\\*.* "}},
      {"tab does not separate", "WORKDIR\tC:\\W\r\n", {"", "", "", "\\*.* "}},
      {"SCANNER: is not a key",
       "SCANNER: C:\\AV\\SCAN.EXE /A\r\nSCANNERX C:\\X /B\r\n",
       {"", "", "", "\\*.* "}},
      {"comment lines pass",
       "COMMENT ZIP C:\\ZIP.EXE -z @\r\nWORKDIR C:\\W\r\n",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"last key wins, WORKDIR after SCANNER too",
       "WORKDIR C:\\ONE\r\nSCANNER A.EXE /1\r\nLOGFILE L1\r\n"
       "SCANNER B.EXE /2\r\nWORKDIR C:\\TWO\r\nLOGFILE L2\r\n",
       {"C:\\TWO", "L2", "B.EXE", "C:\\TWO\\*.*  /2"}},
      {"a later SCANNER replaces both parts",
       "WORKDIR W\r\nSCANNER A.EXE /1\r\nSCANNER B.EXE\r\n",
       {"W", "", "B.EXE", "W\\*.* "}},
      {"no SCANNER",
       "WORKDIR C:\\W\r\nLOGFILE L\r\n",
       {"C:\\W", "L", "", "C:\\W\\*.* "}},
      {"SCANNER without options is the whole program",
       "WORKDIR C:\\W\r\nSCANNER C:\\AV\\SCAN.EXE\r\n",
       {"C:\\W", "", "C:\\AV\\SCAN.EXE", "C:\\W\\*.* "}},
      {"SCANNER with an empty value",
       "WORKDIR C:\\W\r\nSCANNER \r\n",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"SCANNER with only blanks after the program",
       "WORKDIR W\r\nSCANNER S.EXE  \r\n",
       {"W", "", "S.EXE", "W\\*.*   "}},
      {"no WORKDIR", "SCANNER S.EXE /A\r\n", {"", "", "S.EXE", "\\*.*  /A"}},
      {"bare LF: one line, its first key with a running value",
       "WORKDIR C:\\W\nLOGFILE L\nSCANNER S.EXE /A\n",
       {"C:\\W\nLOGFILE L\nSCANNER S.EXE /A\n", "", "",
        "C:\\W\nLOGFILE L\nSCANNER S.EXE /A\n\\*.* "}},
      {"Ctrl-Z ends the file",
       "WORKDIR C:\\W\r\nLOGFILE L\x1aX\r\nSCANNER S.EXE /A\r\n",
       {"C:\\W", "L", "", "C:\\W\\*.* "}},
      {"last line without CR",
       "WORKDIR C:\\W",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"empty file", "", {"", "", "", "\\*.* "}},
  };
  for (const Case& c : cases) {
    ProgramSettings got = parse(c.file);
    EXPECT_EQ(got.workDir, c.want.workDir) << c.name;
    EXPECT_EQ(got.logFile, c.want.logFile) << c.name;
    EXPECT_EQ(got.scannerProgram, c.want.scannerProgram) << c.name;
    EXPECT_EQ(got.scannerTail, c.want.scannerTail) << c.name;
  }
}

TEST(ParseProgramSettingsTest, TimeoutAndConfine) {
  struct Case {
    std::string file;
    int timeoutSeconds;
    bool confineRequired;
  } cases[] = {
      {"", 0, false},
      {"TIMEOUT 300\r\n", 300, false},
      {"timeout 0\r\n", 0, false},
      {"TIMEOUT 2000000\r\n", 2000000, false},
      {"TIMEOUT 2000001\r\n", -1, false},  // past the longest
      {"TIMEOUT 99999999999999999999\r\n", -1, false},
      {"TIMEOUT 5s\r\n", -1, false},
      {"TIMEOUT -1\r\n", -1, false},
      {"TIMEOUT \r\n", -1, false},
      {"TIMEOUT 10\r\nTIMEOUT 20\r\n", 20, false},  // the last line wins
      {"CONFINE REQUIRED\r\n", 0, true},
      {"confine required\r\n", 0, true},
      {"CONFINE NO\r\n", 0, false},
      {"CONFINE REQUIRED\r\nCONFINE NO\r\n", 0, false},
  };
  for (const Case& c : cases) {
    ProgramSettings settings = parse(c.file);
    EXPECT_EQ(settings.timeoutSeconds, c.timeoutSeconds) << c.file;
    EXPECT_EQ(settings.confineRequired, c.confineRequired) << c.file;
  }
}

TEST(ParseProgramSettingsTest, LongValuesAndTailCutAt255) {
  // The line keeps its first 255 characters: "WORKDIR " and 247 of the value.
  std::string dir(300, 'D');
  ProgramSettings got = parse("WORKDIR " + dir + "\r\nSCANNER S.EXE /ABC\r\n");
  EXPECT_EQ(got.workDir, std::string(247, 'D'));
  EXPECT_EQ(got.scannerTail, std::string(247, 'D') + "\\*.*  /A");
  EXPECT_EQ(got.scannerTail.size(), 255u);
}

TEST(LoadProgramSettingsTest, ReadsTheFileInTheHomeDirectory) {
  testing::TempDir tmp;
  testing::writeFile(tmp.at("HOME/PELLAX.CFG"),
                     "WORKDIR C:\\WORK\r\nSCANNER SCAN.EXE /A\r\n");
  testing::ScopedVariable drive("PELLAX_DRIVE_C", tmp.path().c_str());
  testing::ScopedVariable home("PELLAX", "C:\\HOME");
  auto env = makePosixEnv();
  EXPECT_EQ(settingsFilePath(*env), "C:\\HOME\\PELLAX.CFG");
  ProgramSettings got = loadProgramSettings(*env);
  EXPECT_EQ(got.workDir, "C:\\WORK");
  EXPECT_EQ(got.scannerProgram, "SCAN.EXE");
  EXPECT_EQ(got.scannerTail, "C:\\WORK\\*.*  /A");
}

TEST(LoadProgramSettingsTest, UnsetHomeReadsTheRootOfTheCurrentDrive) {
  testing::TempDir tmp;
  testing::writeFile(tmp.at("PELLAX.CFG"), "LOGFILE ROOT.LOG\r\n");
  testing::makeDirectories(tmp.at("SUB"));
  ASSERT_EQ(chdir(tmp.at("SUB").c_str()), 0);
  testing::ScopedVariable drive("PELLAX_DRIVE_C", tmp.path().c_str());
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    testing::ScopedVariable home("PELLAX", value);
    auto env = makePosixEnv();
    EXPECT_EQ(settingsFilePath(*env), "\\PELLAX.CFG");
    EXPECT_EQ(loadProgramSettings(*env).logFile, "ROOT.LOG");
  }
}

TEST(LoadProgramSettingsTest, PathKeepsItsFirst79Characters) {
  testing::TempDir tmp;
  testing::ScopedVariable drive("PELLAX_DRIVE_C", tmp.path().c_str());
  std::string home = "C:\\" + std::string(70, 'H');
  testing::ScopedVariable var("PELLAX", home.c_str());
  auto env = makePosixEnv();
  EXPECT_EQ(settingsFilePath(*env), home + "\\PELLA");
}

TEST(LoadProgramSettingsTest, MissingFileEndsTheRunWithTwo) {
  testing::TempDir tmp;
  testing::makeDirectories(tmp.at("HOME"));
  testing::ScopedVariable drive("PELLAX_DRIVE_C", tmp.path().c_str());
  testing::ScopedVariable home("PELLAX", "C:\\HOME");
  auto env = makePosixEnv();
  try {
    loadProgramSettings(*env);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
  }
}

}  // namespace
}  // namespace pellax
