/*
 * Checks how the text of a settings file becomes a ProgramSettings, and how that file is found and
 * opened. Most tests are tables that hand text in memory to the parser through a LineReader and
 * compare the resulting fields or the notes it leaves. The loader tests go through the disk
 * instead: they map a temporary directory as drive C:, point the variable PELLAX at a directory
 * and let the loader build the path, read the file and report. That variable belongs to the whole
 * process, so ScopedVariable objects have to live until the loader has returned. A missing file
 * shows up as a thrown RunEnd, a bad line only as a note.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/run_end.h"
#include "testing/fault_env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

// Starts a fresh reader on each call, so line numbers begin at 1 again. No notes list is passed,
// which makes each test using this helper also a check that the parser works without one; tests
// that compare notes build their own LineReader.
ProgramSettings parse(std::string_view bytes) {
  LineReader lines(bytes);
  return parseProgramSettings(lines);
}

TEST(ParseProgramSettingsTest, Table) {
  struct Case {
    std::string name;
    std::string file;
    // The rows fill this by position, so the first four members of ProgramSettings must keep this
    // order. The other members stay at their defaults and are not compared here.
    ProgramSettings want;  // workDir, logFile, scannerProgram, scannerTail
  };
  // The tail is WORKDIR, then "\*.* " with its closing blank, then a blank and the options. That
  // is why "/A /B" stands after two blanks, while a tail without options ends in one.
  const std::string kBasic =
      "WORKDIR C:\\WORK\r\nLOGFILE C:\\LOGS\\SCAN.LOG\r\n"
      "SCANNER C:\\AV\\SCAN.EXE /A /B\r\n";
  // The tail is put together from the final values, not while SCANNER is read: with WORKDIR
  // C:\ONE, SCANNER B.EXE /2 and then WORKDIR C:\TWO it is "C:\TWO\*.*  /2". It exists even with
  // neither key, as "\*.* ". In the Ctrl-Z row the value stops at the mark, giving "L", and the
  // SCANNER line behind it is never read. The escape there may be followed by X because X is no
  // hex digit; a letter from A to F would become part of the escape.
  const std::vector<Case> cases = {
      {"basic",
       kBasic,
       {"C:\\WORK", "C:\\LOGS\\SCAN.LOG", "C:\\AV\\SCAN.EXE",
        "C:\\WORK\\*.*  /A /B"}},
      {"key case folds, value keeps its case",
       "workdir c:\\Work\r\nLogFile log.txt\r\nsCaNnEr scan.exe /x\r\n",
       {"c:\\Work", "log.txt", "scan.exe", "c:\\Work\\*.*  /x"}},
      {"double blanks around the value are dropped",
       "WORKDIR  C:\\WORK  \r\n",
       {"C:\\WORK", "", "", "C:\\WORK\\*.* "}},
      {"a trailing backslash stays",
       "WORKDIR C:\\WORK\\ \r\n",
       {"C:\\WORK\\", "", "", "C:\\WORK\\\\*.* "}},
      {"key without a value changes nothing",
       "WORKDIR C:\\W\r\nWORKDIR\r\nLOGFILE \t \r\n",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"leading blanks and tabs before the keyword",
       " \t WORKDIR C:\\W\r\n",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"a tab separates keyword and value",
       "WORKDIR\tC:\\W\r\nLOGFILE\t\tL\t\r\n",
       {"C:\\W", "L", "", "C:\\W\\*.* "}},
      {"blanks inside the value stay",
       "LOGFILE C:\\MY LOGS\\A.LOG\r\n",
       {"", "C:\\MY LOGS\\A.LOG", "", "\\*.* "}},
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
       {"W", "", "S.EXE", "W\\*.* "}},
      {"SCANNER with a tab and blanks before its value",
       "SCANNER\t /usr/bin/clamscan --no-summary -r\r\n",
       {"", "", "/usr/bin/clamscan", "\\*.*  --no-summary -r"}},
      // A tab where a blank may stand is a blank: between the program and
      // its options and between the options.
      {"SCANNER with tabs between its words",
       "SCANNER /usr/bin/clamscan\t--no-summary\t-r\r\n",
       {"", "", "/usr/bin/clamscan", "\\*.*  --no-summary -r"}},
      {"no WORKDIR", "SCANNER S.EXE /A\r\n", {"", "", "S.EXE", "\\*.*  /A"}},
      {"bare LF ends lines as CR LF does",
       "WORKDIR C:\\W\nLOGFILE L\nSCANNER S.EXE /A\n",
       {"C:\\W", "L", "S.EXE", "C:\\W\\*.*  /A"}},
      {"LF and CR LF mixed",
       "WORKDIR C:\\W\r\nLOGFILE L\nSCANNER S.EXE /A\r\n",
       {"C:\\W", "L", "S.EXE", "C:\\W\\*.*  /A"}},
      {"Ctrl-Z ends the file",
       "WORKDIR C:\\W\r\nLOGFILE L\x1aX\r\nSCANNER S.EXE /A\r\n",
       {"C:\\W", "L", "", "C:\\W\\*.* "}},
      {"last line without CR",
       "WORKDIR C:\\W",
       {"C:\\W", "", "", "C:\\W\\*.* "}},
      {"empty file", "", {"", "", "", "\\*.* "}},
  };
  // The fields are compared one at a time with the row's name attached, so a failure tells both
  // the row and the field, and the remaining rows still run.
  for (const Case& c : cases) {
    ProgramSettings got = parse(c.file);
    EXPECT_EQ(got.workDir, c.want.workDir) << c.name;
    EXPECT_EQ(got.logFile, c.want.logFile) << c.name;
    EXPECT_EQ(got.scannerProgram, c.want.scannerProgram) << c.name;
    EXPECT_EQ(got.scannerTail, c.want.scannerTail) << c.name;
  }
}

TEST(ParseProgramSettingsTest, NotesNameTheLinesThatSetNothing) {
  // What follows the keyword in the note for an unknown key. The list of keys is written out once
  // more in NotesGoToTheConsoleAndTheRunGoesOn, so a key added to the parser's message has to be
  // added in both places.
  const std::string kKeys =
      " is not a key PELLAX knows (WORKDIR, LOGFILE, SCANNER, COMMENT, "
      "SCANUPLOAD, TIMEOUT, CONFINE, SCANERROR, REPORT, DEPTH, MAXINNER, "
      "MAXFILES, MAXBYTES, FILETIMEOUT, UNOPENED, RUNAS, SCANNET, JOBS, "
      "RAWSCANNER); the "
      "line "
      "is "
      "ignored";
  struct Case {
    std::string name;
    std::string file;
    // Compared as a whole list: an extra note, a lacking one or another order fails the row, and
    // an empty list means the file must pass in silence.
    std::vector<std::string> notes;
  };
  const std::vector<Case> cases = {
      {"known keys, remarks and empty lines pass without a word",
       "; PELLAX settings\r\n# made on Linux\n\r\n \t \r\n"
       "WORKDIR C:\\W\r\nLOGFILE L\r\nSCANNER S.EXE\r\n"
       "COMMENT ZIP Z.EXE @\r\nSCANUPLOAD NO\r\nTIMEOUT 60\r\n"
       "CONFINE REQUIRED\r\n",
       {}},
      {"a misspelt key, in any case",
       "WORKDIR C:\\W\r\nscaner S.EXE /A\r\n",
       {"line 2: SCANER" + kKeys}},
      {"a colon after the key",
       "SCANNER: S.EXE\n",
       {"line 1: SCANNER:" + kKeys}},
      {"a key without a value",
       "WORKDIR\r\nLOGFILE \t\r\n",
       {"line 1: WORKDIR has no value; the line is ignored",
        "line 2: LOGFILE has no value; the line is ignored"}},
      {"a COMMENT line without a command",
       "COMMENT ZIP\r\nCOMMENT ZIP  \r\n",
       {"line 1: COMMENT needs an extension and a command (COMMENT ZIP "
        "PROGRAM @); the line is ignored",
        "line 2: COMMENT needs an extension and a command (COMMENT ZIP "
        "PROGRAM @); the line is ignored"}},
      {"control characters are not passed to the console",
       "W\x1b[2JX C:\\W\r\n",
       {"line 1: W?[2JX" + kKeys}},
      {"line numbers count LF and CR LF lines alike",
       "WORKDIR W\nLOGFILE L\r\n\nLOGFLE L\r\n",
       {"line 4: LOGFLE" + kKeys}},
  };
  for (const Case& c : cases) {
    LineReader lines(c.file);
    std::vector<std::string> notes;
    // Only the notes matter here, so the settings returned are dropped.
    parseProgramSettings(lines, &notes);
    EXPECT_EQ(notes, c.notes) << c.name;
  }
}

TEST(ParseProgramSettingsTest, RemembersTheLinesOfWorkDirAndLogFile) {
  ProgramSettings got =
      parse("; remark\r\nLOGFILE A\nWORKDIR W1\r\nWORKDIR W2\r\n");
  EXPECT_EQ(got.workDirLine, 4u);
  EXPECT_EQ(got.logFileLine, 2u);
  ProgramSettings none = parse("SCANNER S.EXE\r\n");
  // Lines count from 1, so 0 is free to mean that no line set the value.
  EXPECT_EQ(none.workDirLine, 0u);
  EXPECT_EQ(none.logFileLine, 0u);
}

// The splitter upper-cases the keyword and trims blanks and tabs at both ends of the value, but
// leaves the inside alone: "/bin/scan\t-x" keeps its tab. Turning tabs between a scanner's options
// into blanks is therefore the work of a later step, seen in the first table. A line of blanks
// gives two empty strings.
TEST(SplitSettingsLineTest, Table) {
  struct Case {
    std::string line;
    std::string keyword;
    std::string value;
  } cases[] = {
      {"WORKDIR C:\\W", "WORKDIR", "C:\\W"},
      {"\t workdir \t C:\\MY DIR \t ", "WORKDIR", "C:\\MY DIR"},
      {"LOGFILE", "LOGFILE", ""},
      {"", "", ""},
      {" \t ", "", ""},
      {"SCANNER /bin/scan\t-x", "SCANNER", "/bin/scan\t-x"},
  };
  for (const Case& c : cases) {
    SettingsLine split = splitSettingsLine(c.line);
    EXPECT_EQ(split.keyword, c.keyword) << c.line;
    EXPECT_EQ(split.value, c.value) << c.line;
  }
}

TEST(ParseProgramSettingsTest, TimeoutAndConfine) {
  struct Case {
    std::string file;
    // 0 is the value without a TIMEOUT line and -1 marks a number that was refused, so a mistyped
    // limit can be told from an absent one. The range is 0 to 2000000, both ends included. The row
    // with twenty nines is beyond 64 bits and must give -1 as well, not some wrapped number.
    int timeoutSeconds;
    // Set by REQUIRED in either case. A later CONFINE NO takes it back, as the last row shows.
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
      {"TIMEOUT \r\n", 0, false},  // no value: the line is ignored
      {"TIMEOUT 999999999\r\n", -1, false},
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

TEST(ParseProgramSettingsTest, ScanErrorCodesAndReport) {
  struct Case {
    std::string file;
    // Codes run from 1 to 255, divided by commas, blanks or both: "2, 40 255" gives three. One bad
    // word drops its whole line, yet the codes of an earlier good line stay, so "2" followed by
    // "2x" still leaves {2}.
    std::vector<uint16_t> codes;
    // Only the number of notes is checked, not their text. Each refused line must leave exactly
    // one, including the line that holds nothing but a comma.
    size_t notes;
  } cases[] = {
      {"", {}, 0},
      {"SCANERROR 2\r\n", {2}, 0},
      {"scanerror 2,3\r\n", {2, 3}, 0},
      {"SCANERROR 2, 40 255\r\n", {2, 40, 255}, 0},
      {"SCANERROR 0\r\n", {}, 1},  // 0 is a pass, never an error
      {"SCANERROR 256\r\n", {}, 1},
      {"SCANERROR two\r\n", {}, 1},
      {"SCANERROR 2;3\r\n", {}, 1},
      {"SCANERROR ,\r\n", {}, 1},
      {"SCANERROR 2\r\nSCANERROR 2x\r\n", {2}, 1},  // a bad line sets nothing
      {"SCANERROR 2\r\nSCANERROR 3\r\n", {3}, 0},   // the last line wins
  };
  for (const Case& c : cases) {
    LineReader lines(c.file);
    std::vector<std::string> notes;
    ProgramSettings settings = parseProgramSettings(lines, &notes);
    EXPECT_EQ(settings.scanErrorCodes, c.codes) << c.file;
    EXPECT_EQ(notes.size(), c.notes) << c.file;
  }
  // A path keeps its case, and its line number is remembered as for WORKDIR and LOGFILE.
  ProgramSettings report = parse("WORKDIR W\r\nREPORT C:\\LOGS\\R.JSONL\r\n");
  EXPECT_EQ(report.reportFile, "C:\\LOGS\\R.JSONL");
  EXPECT_EQ(report.reportFileLine, 2u);
}

TEST(ParseProgramSettingsTest, UnpackBoundsTakeWholeNumbersInTheirRange) {
  struct Case {
    std::string file;
    // A pointer to member lets one table cover several bounds, each row naming the field it looks
    // at. It works only while these fields of UnpackBounds are all int64_t.
    int64_t UnpackBounds::*field;
    // A refused number becomes -1, while an absent line leaves the default from the first five
    // rows. The lowest value differs by key: MAXINNER takes 0, but DEPTH and MAXFILES refuse it.
    // MAXBYTES 1 sets maxMiB to 1, so the number in the file counts MiB and not bytes; a suffix as
    // in "2G" or a comma as in "1,000" is refused.
    int64_t value;
  } cases[] = {
      {"", &UnpackBounds::depth, 8},
      {"", &UnpackBounds::maxInner, 1000},
      {"", &UnpackBounds::maxFiles, 100000},
      {"", &UnpackBounds::maxMiB, 2048},
      {"", &UnpackBounds::fileTimeoutSeconds, 0},
      {"DEPTH 1\r\n", &UnpackBounds::depth, 1},
      {"depth 1000\r\n", &UnpackBounds::depth, 1000},
      {"DEPTH 1001\r\n", &UnpackBounds::depth, -1},
      {"DEPTH 0\r\n", &UnpackBounds::depth, -1},
      {"MAXINNER 0\r\n", &UnpackBounds::maxInner, 0},
      {"MAXINNER 1,000\r\n", &UnpackBounds::maxInner, -1},
      {"MAXFILES 0\r\n", &UnpackBounds::maxFiles, -1},
      {"MAXFILES 99999999999999999999999\r\n", &UnpackBounds::maxFiles, -1},
      {"MAXBYTES 1\r\n", &UnpackBounds::maxMiB, 1},
      {"MAXBYTES 2G\r\n", &UnpackBounds::maxMiB, -1},
      {"MAXBYTES -5\r\n", &UnpackBounds::maxMiB, -1},
      {"FILETIMEOUT 60\r\n", &UnpackBounds::fileTimeoutSeconds, 60},
      {"FILETIMEOUT 2000001\r\n", &UnpackBounds::fileTimeoutSeconds, -1},
      {"MAXINNER 5\r\nMAXINNER 7\r\n", &UnpackBounds::maxInner, 7},
  };
  for (const Case& c : cases) {
    // The member access binds tighter than ".*", so this reads the bounds of the parsed settings
    // and then the field the row names. The temporary settings live until the comparison is done.
    EXPECT_EQ(parse(c.file).bounds.*c.field, c.value) << c.file;
  }
}

TEST(ParseProgramSettingsTest, Jobs) {
  struct Case {
    std::string file;
    // 1 to 64 are accepted, 1 stands when no line gives a value, and -1 marks a refused one. So 64
    // passes and 65 does not.
    int jobs;
  } cases[] = {
      {"", 1},
      {"JOBS 4\r\n", 4},
      {"jobs 1\r\n", 1},
      {"JOBS 64\r\n", 64},
      {"JOBS 65\r\n", -1},  // past the highest
      {"JOBS 0\r\n", -1},
      {"JOBS 4x\r\n", -1},
      {"JOBS -4\r\n", -1},
      {"JOBS 99999999999999999999\r\n", -1},
      {"JOBS \r\n", 1},             // no value: the line is ignored
      {"JOBS 2\r\nJOBS 8\r\n", 8},  // the last line wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse(c.file).jobs, c.jobs) << c.file;
  }
  // Begins at 0, which is outside the accepted range, so the 12 read below can only come from
  // parseJobs.
  int jobs = 0;
  EXPECT_TRUE(parseJobs("12", &jobs));
  EXPECT_EQ(jobs, 12);
  EXPECT_FALSE(parseJobs("", &jobs));
  EXPECT_FALSE(parseJobs("65", &jobs));
  // A refused text leaves the caller's number untouched: after "" and "65" the 12 is still there.
  EXPECT_EQ(jobs, 12);
}

TEST(ParseProgramSettingsTest, UnopenedTakesContainerTypesOnly) {
  using Types = std::vector<std::string>;
  struct Case {
    std::string file;
    // Types come back in upper case, in the order written and once each: "WIM\tWIM , 7z" gives WIM
    // and 7Z.
    Types types;
    // The word that made the line fail, in which case no type of that line is kept: "WIM ALL"
    // leaves an empty list and "ALL". Unlike SCANERROR, a refused line also clears the types of an
    // earlier good one, and a later good line clears the refusal. A semicolon divides nothing, so
    // "WIM;CAB" is refused as one word.
    std::string refused;
  } cases[] = {
      {"", {}, ""},
      {"UNOPENED WIM CAB\r\n", {"WIM", "CAB"}, ""},
      {"unopened wim,Cab\r\n", {"WIM", "CAB"}, ""},  // case-blind
      {"UNOPENED WIM\tWIM , 7z\r\n", {"WIM", "7Z"}, ""},
      {"UNOPENED ISO\r\n", {}, "ISO"},
      {"UNOPENED WIM ALL\r\n", {}, "ALL"},
      {"UNOPENED LHA\r\n", {}, "LHA"},  // an entry's name, not a type
      {"UNOPENED WIM;CAB\r\n", {}, "WIM;CAB"},
      {"UNOPENED ISO\r\nUNOPENED CAB\r\n", {"CAB"}, ""},  // the last wins
      {"UNOPENED CAB\r\nUNOPENED ISO\r\n", {}, "ISO"},
      {"UNOPENED \r\n", {}, ""},  // no value: the line is ignored
  };
  for (const Case& c : cases) {
    ProgramSettings got = parse(c.file);
    EXPECT_EQ(got.unopenedTypes, c.types) << c.file;
    EXPECT_EQ(got.unopenedRefused, c.refused) << c.file;
  }
}

TEST(ParseProgramSettingsTest, LongValuesAndTailCutAt255) {
  // The line keeps its first 255 characters: "WORKDIR " and 247 of the value.
  std::string dir(300, 'D');
  ProgramSettings got = parse("WORKDIR " + dir + "\r\nSCANNER S.EXE /ABC\r\n");
  EXPECT_EQ(got.workDir, std::string(247, 'D'));
  // The tail has a limit of 255 of its own: 247 characters of directory, 4 for "\*.*", 2 blanks
  // and "/A" make 255, so the "BC" of "/ABC" falls off.
  EXPECT_EQ(got.scannerTail, std::string(247, 'D') + "\\*.*  /A");
  EXPECT_EQ(got.scannerTail.size(), 255u);
}

TEST(ParseProgramSettingsTest, ScanUploadIsOnUnlessNo) {
  struct Case {
    std::string file;
    bool scanUpload;
  };
  const Case cases[] = {
      {"", true},
      {"SCANUPLOAD NO\r\n", false},
      {"scanupload no\r\n", false},
      {"SCANUPLOAD YES\r\n", true},
      {"SCANUPLOAD NO\r\nSCANUPLOAD YES\r\n", true},
      {"SCANUPLOAD YES\r\nSCANUPLOAD No\r\n", false},
      // Anything but NO keeps the safe side.
      {"SCANUPLOAD N\r\n", true},
      {"SCANUPLOAD\r\n", true},
  };
  // A WORKDIR line goes first so that the tail has a known text; comparing it shows that
  // SCANUPLOAD leaves the scanner's command line alone.
  for (const Case& c : cases) {
    ProgramSettings got = parse("WORKDIR C:\\W\r\n" + c.file);
    EXPECT_EQ(got.scanUpload, c.scanUpload) << c.file;
    EXPECT_EQ(got.scannerTail, "C:\\W\\*.* ") << c.file;
  }
}

// RUNAS names the user as written (nobody without it); SCANNET only with
// YES lets the scanner use TCP: a mistyped value keeps the safe side.
TEST(ParseProgramSettingsTest, RunAsAndScanNet) {
  struct Case {
    std::string file;
    std::string runAs;
    bool scanNet;
  };
  // RUNAS without a value keeps "nobody" and does not turn into an empty name. Blanks around a
  // name are trimmed but its case stays, as "Nobody" shows.
  const Case cases[] = {
      {"", "nobody", false},
      {"RUNAS pellax\r\n", "pellax", false},
      {"runas  Nobody \r\n", "Nobody", false},
      {"RUNAS\r\n", "nobody", false},
      {"SCANNET YES\r\n", "nobody", true},
      {"scannet yes\r\n", "nobody", true},
      {"SCANNET Y\r\n", "nobody", false},
      {"SCANNET YES\r\nSCANNET NO\r\n", "nobody", false},
  };
  for (const Case& c : cases) {
    ProgramSettings got = parse("WORKDIR C:\\W\r\n" + c.file);
    EXPECT_EQ(got.runAs, c.runAs) << c.file;
    EXPECT_EQ(got.scanNet, c.scanNet) << c.file;
  }
}

TEST(ParseProgramSettingsTest, ScanNetNamesHostsByAddress) {
  struct Case {
    std::string line;
    // True only when the whole value is YES. A list of addresses leaves it false and fills hosts
    // instead, so code that reads the settings has to look at both.
    bool scanNet;
    std::vector<std::string> hosts;
    // The first word that is no bare address, for which the hosts before it are dropped too. A
    // port makes a word fail, and so does YES beside an address. The next good line clears it.
    std::string refused;
  };
  // Addresses are compared in one normal spelling, so "[0:0::1]" is listed as "::1", and three
  // spellings of that address give a single host.
  const std::vector<Case> cases = {
      {"SCANNET YES", true, {}, ""},
      {"SCANNET NO", false, {}, ""},
      {"SCANNET no", false, {}, ""},
      {"SCANNET 127.0.0.1", false, {"127.0.0.1"}, ""},
      {"SCANNET 127.0.0.1 ::1", false, {"127.0.0.1", "::1"}, ""},
      {"SCANNET 10.0.0.5,[0:0::1]\t10.0.0.6",
       false,
       {"10.0.0.5", "::1", "10.0.0.6"},
       ""},
      // One spelling each, each once.
      {"SCANNET ::1 [::1] 0:0:0:0:0:0:0:1", false, {"::1"}, ""},
      // A word that is no address refuses the line whole.
      {"SCANNET 127.0.0.1 clamd.example.org", false, {}, "clamd.example.org"},
      {"SCANNET Y", false, {}, "Y"},
      {"SCANNET 127.0.0.1:3310", false, {}, "127.0.0.1:3310"},
      {"SCANNET YES 127.0.0.1", false, {}, "YES"},
      // The last line wins, as for every key.
      {"SCANNET nowhere\r\nSCANNET 127.0.0.1", false, {"127.0.0.1"}, ""},
      {"SCANNET 127.0.0.1\r\nSCANNET YES", true, {}, ""},
  };
  for (const Case& c : cases) {
    ProgramSettings got = parse("WORKDIR C:\\W\r\n" + c.line + "\r\n");
    EXPECT_EQ(got.scanNet, c.scanNet) << c.line;
    EXPECT_EQ(got.scanNetHosts, c.hosts) << c.line;
    EXPECT_EQ(got.scanNetRefused, c.refused) << c.line;
  }
}

// RAWSCANNER keeps its value's first word (a tab splits as a blank), as
// written; SCANNER is left as it is.
TEST(ParseProgramSettingsTest, RawScannerIsItsFirstWord) {
  struct Case {
    std::string lines;
    std::string raw;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"RAWSCANNER clamd:/run/raw.ctl", "clamd:/run/raw.ctl"},
      {"RAWSCANNER\tCLAMD:tcp://10.0.0.5:3310\t/X",
       "CLAMD:tcp://10.0.0.5:3310"},
      {"RAWSCANNER clamd:C:\\RAW.CTL extra words", "clamd:C:\\RAW.CTL"},
      {"RAWSCANNER clamd:/a\r\nRAWSCANNER clamd:/b", "clamd:/b"},
  };
  for (const Case& c : cases) {
    // SCANNER is set ahead of the RAWSCANNER lines, so a RAWSCANNER that wrote to the wrong field
    // would change scannerProgram and fail the second check.
    ProgramSettings got = parse(
        "WORKDIR C:\\W\r\nSCANNER clamd:/run/a.ctl\r\n" + c.lines + "\r\n");
    EXPECT_EQ(got.rawScannerProgram, c.raw) << c.lines;
    EXPECT_EQ(got.scannerProgram, "clamd:/run/a.ctl") << c.lines;
  }
}

TEST(LoadProgramSettingsTest, ReadsTheFileInTheHomeDirectory) {
  testing::TempDir tmp;
  testing::writeFile(tmp.at("HOME/PELLAX.CFG"),
                     "WORKDIR C:\\WORK\r\nSCANNER SCAN.EXE /A\r\n");
  testing::ScopedVariable home("PELLAX", "C:\\HOME");
  // With C: mapped to the temporary directory, C:\HOME\PELLAX.CFG is the file written above. The
  // variable has to be set before the path is asked for.
  auto env = testing::makeTestEnv({{'C', tmp.path()}});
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
  // The cast gives both elements the type const char*; a bare nullptr beside a string literal
  // would leave the list without one common type, and the loop would not compile. Unset and empty
  // must act alike.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    testing::ScopedVariable home("PELLAX", value);
    // The current directory is SUB while the file lies one level up. "\PELLAX.CFG" is found only
    // if it is taken from the root of the drive; taken from the current directory it would be
    // missing.
    auto env = testing::makeTestEnv({{'C', tmp.path()}}, tmp.at("SUB"));
    EXPECT_EQ(settingsFilePath(*env), "\\PELLAX.CFG");
    EXPECT_EQ(loadProgramSettings(*env).logFile, "ROOT.LOG");
  }
}

TEST(LoadProgramSettingsTest, NotesGoToTheConsoleAndTheRunGoesOn) {
  testing::TempDir tmp;
  testing::writeFile(tmp.at("HOME/PELLAX.CFG"),
                     "WORKDIR C:\\WORK\nSCANER S.EXE\nLOGFILE L.LOG\n");
  testing::ScopedVariable home("PELLAX", "C:\\HOME");
  auto base = testing::makeTestEnv({{'C', tmp.path()}});
  // Wraps the real environment to collect the console lines. It refers to base, which therefore
  // has to be declared first and outlive it.
  testing::FaultEnv env(*base);
  ProgramSettings got = loadProgramSettings(env);
  EXPECT_EQ(got.workDir, "C:\\WORK");
  // LOGFILE stands after the misspelt line, so its value proves that reading went on.
  EXPECT_EQ(got.logFile, "L.LOG");
  EXPECT_EQ(env.consoleLines(),
            std::vector<std::string>{
                "PELLAX: C:\\HOME\\PELLAX.CFG line 2: SCANER is not a key "
                "PELLAX knows (WORKDIR, LOGFILE, SCANNER, COMMENT, SCANUPLOAD, "
                "TIMEOUT, CONFINE, SCANERROR, REPORT, DEPTH, MAXINNER, "
                "MAXFILES, MAXBYTES, FILETIMEOUT, UNOPENED, RUNAS, SCANNET, "
                "JOBS, RAWSCANNER); "
                "the "
                "line is ignored"});
}

TEST(LoadProgramSettingsTest, AMissingFileNamesTheUnsetVariable) {
  testing::TempDir tmp;
  testing::makeDirectories(tmp.at("SUB"));
  // The report gives the DOS path, then the native path in brackets, then a hint if one applies.
  // An unset and an empty PELLAX get the same hint; a directory that is set but holds no file gets
  // none. An unmapped drive is error 3 with empty brackets, as there is no native path to show.
  struct Case {
    const char* home;
    std::string report;
  } cases[] = {
      {nullptr,
       "PELLAX: error 2 (file not found) opening \\PELLAX.CFG [" +
           tmp.at("PELLAX.CFG") +
           "]; the variable PELLAX is not set: set it to the directory that "
           "holds PELLAX.CFG"},
      {"",
       "PELLAX: error 2 (file not found) opening \\PELLAX.CFG [" +
           tmp.at("PELLAX.CFG") +
           "]; the variable PELLAX is not set: set it to the directory that "
           "holds PELLAX.CFG"},
      {"C:\\SUB",
       "PELLAX: error 2 (file not found) opening C:\\SUB\\PELLAX.CFG [" +
           tmp.at("SUB/PELLAX.CFG") + "]"},
      {"D:\\HOME",
       "PELLAX: error 3 (path not found) opening D:\\HOME\\PELLAX.CFG []; "
       "drive D: is not mapped: set PELLAX_DRIVE_D to the Linux directory it "
       "stands for"},
  };
  // A drive letter may be mapped by a variable in either case, so both are unset; one left over
  // from the host's environment would map D: and change the last report.
  testing::ScopedVariable upperD("PELLAX_DRIVE_D", nullptr);
  testing::ScopedVariable lowerD("PELLAX_DRIVE_d", nullptr);
  for (const Case& c : cases) {
    testing::ScopedVariable home("PELLAX", c.home);
    auto env = testing::makeTestEnv({{'C', tmp.path()}}, tmp.at("SUB"));
    try {
      loadProgramSettings(*env);
      // ADD_FAILURE lets the loop go on to the next row, where FAIL would leave the test.
      ADD_FAILURE() << "no RunEnd";
    } catch (const RunEnd& end) {
      EXPECT_EQ(end.report(), c.report);
    }
  }
  // The current directory belongs to the process, so it is moved out of the temporary tree before
  // tmp is destroyed and before the next test starts.
  ASSERT_EQ(chdir("/"), 0);
}

TEST(LoadProgramSettingsTest, PathKeepsItsFirst79Characters) {
  testing::TempDir tmp;
  std::string home = "C:\\" + std::string(70, 'H');
  testing::ScopedVariable var("PELLAX", home.c_str());
  auto env = testing::makeTestEnv({{'C', tmp.path()}});
  // The home is 3 + 70 = 73 characters, which leaves 6 of 79 for "\PELLA"; the rest of the file
  // name is cut off. Only the path is built here, nothing is opened.
  EXPECT_EQ(settingsFilePath(*env), home + "\\PELLA");
}

TEST(LoadProgramSettingsTest, MissingFileEndsTheRunWithTwo) {
  testing::TempDir tmp;
  // The directory exists and its drive is mapped, so only the file is missing. That keeps this
  // case apart from error 3, path not found.
  testing::makeDirectories(tmp.at("HOME"));
  testing::ScopedVariable home("PELLAX", "C:\\HOME");
  auto env = testing::makeTestEnv({{'C', tmp.path()}});
  try {
    loadProgramSettings(*env);
    FAIL() << "no RunEnd";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
  }
}

}  // namespace
}  // namespace pellax
