/*
 * Checks how the scan step turns a scanner's word and output into a verdict. The first tests take
 * single output lines, then output in pieces, and see which signature names come out. The next
 * feed such names with a word, a time-out flag and SCANERROR codes into programScanKind, and one
 * runs a real script through scanFiles to see the same judgement end to end. The last two cover
 * the merging of two scans and the admission of a RAWSCANNER line. Most tests are tables whose row
 * goes into the failure message, so a new rule is usually a new row.
 */
#include "tools/scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "testing/test_programs.h"

namespace pellax {
namespace {

using Kind = ScanResult::Kind;

TEST(FoundSignatureOfTest, Table) {
  // Each pair is a line without its newline and the name expected, where "" means that the line
  // names nothing. The "\r" row stands for output with CR LF ends: the CR must neither hide the
  // closing FOUND nor stay in the name. "FOUND" has no ": " before it and ": FOUND" has no name
  // between the two, so both give "".
  const std::pair<std::string, std::string> cases[] = {
      {"/srv/bbs/WORK/EICAR.COM: Eicar-Test-Signature FOUND",
       "Eicar-Test-Signature"},
      {"/srv/bbs/WORK/EICAR.COM: EICAR.COM.UNOFFICIAL FOUND\r",
       "EICAR.COM.UNOFFICIAL"},
      // A path that holds ": " itself: the name is after the last one.
      {"/srv/a: b/X.COM: Win.Test.EICAR_HDB-1 FOUND", "Win.Test.EICAR_HDB-1"},
      {"/srv/bbs/WORK/HELLO.TXT: OK", ""},
      {"/srv/bbs/WORK/X: Can't open file or directory ERROR", ""},
      {"LibClamAV Error: cl_load(): No such file or directory", ""},
      {"FOUND", ""},
      {": FOUND", ""},
      {"X: two words FOUND", ""},  // no signature name holds a blank
      {"", ""},
  };
  for (const auto& [line, name] : cases) {
    EXPECT_EQ(foundSignatureOf(line), name) << line;
  }
}

TEST(FoundLinesTest, WholeLinesInAnyPiecesEachNameOnce) {
  FoundLines found;
  std::string output =
      "/w/A.COM: Sig.One FOUND\n/w/B.TXT: OK\n/w/C.COM: Sig.One FOUND\n"
      "/w/D.COM: Sig.Two FOUND";
  // One character at a time is the hardest split: no call holds a whole line. The view points at
  // the loop's own variable, so add must keep the bytes themselves and not the view.
  for (char c : output) found.add(std::string_view(&c, 1));
  // Three lines have ended by now, and two of them name Sig.One, which is listed once. Sig.Two is
  // already in the text given but its line is still open, so it must not show yet.
  EXPECT_EQ(found.signatures(), (std::vector<std::string>{"Sig.One"}));
  found.finish();  // the last line had no end of line
  EXPECT_EQ(found.signatures(),
            (std::vector<std::string>{"Sig.One", "Sig.Two"}));
}

TEST(FoundLinesTest, TheSignatureOfALineLongerThanAnyPathIsRead) {
  FoundLines found;
  // With kKeptLine at 4096 the path is 3 + 12288 + 6 = 12297 characters, three times what must be
  // kept. The name and FOUND stand in the last 16 characters of the line, so keeping the end of a
  // line is enough and keeping its start would lose the name.
  std::string path = "/w/" + std::string(3 * kKeptLine, 'D') + "/X.COM";
  // The second line is as long but ends in OK: nothing kept from the first may leak into it and
  // give another name.
  found.add(path + ": Sig.Long FOUND\n" + path + ": OK\n");
  EXPECT_EQ(found.signatures(), (std::vector<std::string>{"Sig.Long"}));
}

TEST(ProgramScanKindTest, AVirusNamedAnywhereIsAnAlarm) {
  const std::string virus = "clam.exe.UNOFFICIAL";
  const std::string limit = "Heuristics.Limits.Exceeded.MaxRecursion";
  // The value is 0x20F, which is neither 0 nor in a row's SCANERROR list. Only the timedOut flag
  // therefore separates could not judge from an alarm in the rows that use it without a signature.
  const uint16_t term = 0x200 | 15;  // ended by SIGTERM
  struct Case {
    std::string name;
    uint16_t word;
    bool timedOut;
    std::vector<uint16_t> scanError;
    std::vector<std::string> signatures;
    Kind kind;
  };
  // The rows fix the order of the tests in programScanKind. Word 2 with {2} listed is kFailed, yet
  // the same word with {limit, virus} is kAlarm, so the names must be looked at before the list
  // and the time-out. A limit alert changes the outcome only for word 0, from clean to could not
  // judge.
  const std::vector<Case> cases = {
      {"clean", 0, false, {2}, {}, Kind::kClean},
      {"the alarm code", 1, false, {2}, {}, Kind::kAlarm},
      {"any other code without SCANERROR", 2, false, {}, {}, Kind::kAlarm},
      {"a SCANERROR code", 2, false, {2}, {}, Kind::kFailed},
      {"past TIMEOUT", term, true, {2}, {}, Kind::kFailed},
      {"a signal without TIMEOUT", term, false, {2}, {}, Kind::kAlarm},
      // The output's names decide where the word cannot tell.
      {"a SCANERROR code, a virus named", 2, false, {2}, {virus}, Kind::kAlarm},
      {"a SCANERROR code, a limit alert and a virus",
       2,
       false,
       {2},
       {limit, virus},
       Kind::kAlarm},
      {"a SCANERROR code, only limit alerts",
       2,
       false,
       {2},
       {limit, "Heuristics.Limits.Exceeded.MaxFiles"},
       Kind::kFailed},
      {"past TIMEOUT after naming a virus",
       term,
       true,
       {},
       {virus},
       Kind::kAlarm},
      {"past TIMEOUT after a limit alert",
       term,
       true,
       {},
       {limit},
       Kind::kFailed},
      {"0, yet a virus named", 0, false, {}, {virus}, Kind::kAlarm},
      {"0, yet a limit alert named", 0, false, {}, {limit}, Kind::kFailed},
      // An alarm is never turned into anything else.
      {"the alarm code with only a limit alert",
       1,
       false,
       {2},
       {limit},
       Kind::kAlarm},
      {"a sysop's SCANERROR 1 with a virus named",
       1,
       false,
       {1},
       {virus},
       Kind::kAlarm},
      // Only ClamAV's own spelling is a limit alert.
      {"a name like a limit alert in another case",
       2,
       false,
       {2},
       {"heuristics.limits.exceeded.MaxRecursion"},
       Kind::kAlarm},
      {"the limit prefix inside a name",
       2,
       false,
       {2},
       {"Win.Heuristics.Limits.Exceeded"},
       Kind::kAlarm},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(programScanKind(c.word, c.timedOut, c.scanError, c.signatures),
              c.kind)
        << c.name;
  }
}

// A scanner program that writes lines and ends with a code: scanFiles reads
// its output whatever else is asked, and judges by it.
TEST(ScanFilesTest, AProgramsOutputNamesTheVirusItsCodeCannot) {
  testing::ProgramTree tree;
  // The script's output comes from the environment, so one script serves every case. The quotes
  // around the variable keep the newline inside a two-line output, and printf ends the last line.
  // The code is 2 each time.
  tree.writeScript("c/BIN/SCAN",
                   "printf '%s\\n' \"$PELLAX_TEST_OUT\"\nexit 2\n");
  ProgramSettings settings;
  settings.workDir = "C:\\WORK";
  settings.scannerProgram = "C:\\BIN\\SCAN";
  settings.scannerTail = "C:\\WORK\\*.*";
  // assign, not = {2}: GCC 14 with the sanitizers misreads the one-element
  // list's copy as past its end (-Warray-bounds, a false report).
  settings.scanErrorCodes.assign(1, 2);
  struct Case {
    std::string output;
    Kind kind;
    std::vector<std::string> signatures;
  };
  // Code 2 is listed in SCANERROR, so every case would be kFailed by its word alone; only a virus
  // named in the output can make it kAlarm. The last case also holds the names to the order in
  // which they were printed.
  const std::vector<Case> cases = {
      {"LibClamAV Error: cannot read", Kind::kFailed, {}},
      {"/w/A.TGZ: Heuristics.Limits.Exceeded.MaxRecursion FOUND",
       Kind::kFailed,
       {"Heuristics.Limits.Exceeded.MaxRecursion"}},
      {"/w/A.TGZ: Heuristics.Limits.Exceeded.MaxRecursion FOUND\n"
       "/w/CLAM.EXE: clam.exe.UNOFFICIAL FOUND",
       Kind::kAlarm,
       {"Heuristics.Limits.Exceeded.MaxRecursion", "clam.exe.UNOFFICIAL"}},
  };
  for (const Case& c : cases) {
    setenv("PELLAX_TEST_OUT", c.output.c_str(), 1);
    // The empty upload means none, so the script is given the work directory alone.
    ScanResult result = scanFiles(tree.env(), settings, "");
    // The word stays the program's own 2 even where the kind is an alarm. Callers that need the
    // verdict must read the kind.
    EXPECT_EQ(result.word, 2) << c.output;
    EXPECT_EQ(result.kind, c.kind) << c.output;
    EXPECT_EQ(result.signatures, c.signatures) << c.output;
  }
  // The variable belongs to the whole test process, so it is removed before other tests start
  // programs.
  unsetenv("PELLAX_TEST_OUT");
}

// A virus in either scan wins; a scan that could not judge makes the pair
// not judged unless the other found a virus; a limit alert alone does not
// turn a clean scan into an alarm.
TEST(CombinedScanTest, AVirusInEitherWinsThenAFailure) {
  const std::string virus = "Eicar.UNOFFICIAL";
  const std::string limit = "Heuristics.Limits.Exceeded.MaxFileSize";
  auto scan = [](Kind kind, uint16_t word, std::vector<std::string> names) {
    ScanResult result;
    result.kind = kind;
    result.word = word;
    result.signatures = std::move(names);
    return result;
  };
  const ScanResult clean = scan(Kind::kClean, 0, {});
  const ScanResult found = scan(Kind::kAlarm, 1, {virus});
  const ScanResult failed = scan(Kind::kFailed, 2, {});
  const ScanResult limited = scan(Kind::kFailed, 2, {limit});
  struct Case {
    std::string name;
    ScanResult first, second;
    Kind kind;
    uint16_t word;
    std::vector<std::string> signatures;
  };
  // Failures and viruses are paired in both orders because the kind must not depend on which scan
  // comes first. The signatures do: the first scan's names lead, as in {limit, virus}. The word
  // follows the kind, 0 for clean, 1 for an alarm and 2 for could not judge.
  const std::vector<Case> cases = {
      {"both clean", clean, clean, Kind::kClean, 0, {}},
      {"a virus in the first", found, clean, Kind::kAlarm, 1, {virus}},
      {"a virus in the second", clean, found, Kind::kAlarm, 1, {virus}},
      {"a virus and a failure", failed, found, Kind::kAlarm, 1, {virus}},
      {"a failure and a virus", found, failed, Kind::kAlarm, 1, {virus}},
      {"one failed", clean, failed, Kind::kFailed, 2, {}},
      {"the other failed", failed, clean, Kind::kFailed, 2, {}},
      {"a limit alert and a virus",
       limited,
       found,
       Kind::kAlarm,
       1,
       {limit, virus}},
      {"a limit alert alone", clean, limited, Kind::kFailed, 2, {limit}},
      {"the same virus twice, named once",
       found,
       found,
       Kind::kAlarm,
       1,
       {virus}},
  };
  for (const Case& c : cases) {
    ScanResult both = combinedScan(c.first, c.second);
    EXPECT_EQ(both.kind, c.kind) << c.name;
    EXPECT_EQ(both.word, c.word) << c.name;
    EXPECT_EQ(both.signatures, c.signatures) << c.name;
  }
}

// RAWSCANNER takes the clamd: forms of SCANNER, under SCANNET's rule, and
// only beside a SCANNER clamd:.
TEST(RawScannerAdmittedTest, Table) {
  struct Case {
    std::string scanner;
    std::string raw;
    std::vector<std::string> scanNetHosts;
    std::string why;  // "": admitted
  };
  const std::vector<Case> cases = {
      {"clamd:/run/a.ctl", "", {}, ""},
      {"C:\\AV\\SCAN.EXE", "", {}, ""},
      {"clamd:/run/a.ctl", "clamd:/run/raw.ctl", {}, ""},
      {"CLAMD:tcp://10.0.0.5:3310",
       "clamd:tcp://10.0.0.6:3310",
       {"10.0.0.5", "10.0.0.6"},
       ""},
      {"clamd:/run/a.ctl", "clamd:tcp://127.0.0.1:3311", {"127.0.0.1"}, ""},
      {"clamd:/run/a.ctl", "/usr/bin/clamdscan", {}, "names no clamd"},
      {"clamd:/run/a.ctl", "clamd:", {}, "names no clamd"},
      {"/usr/bin/clamdscan", "clamd:/run/raw.ctl", {}, "is for SCANNER clamd:"},
      {"clamd:/run/a.ctl",
       "clamd:tcp://10.0.0.6:3310",
       {},
       "RAWSCANNER names the clamd server tcp://10.0.0.6:3310, whose host "
       "SCANNET does not allow"},
      {"clamd:tcp://10.0.0.5:3310",
       "clamd:tcp://10.0.0.6:3310",
       {"10.0.0.5"},
       "whose host SCANNET does not allow"},
      {"clamd:/run/a.ctl", "clamd:tcp://", {"127.0.0.1"}, "RAWSCANNER clamd:"},
  };
  for (const Case& c : cases) {
    ProgramSettings settings;
    settings.scannerProgram = c.scanner;
    settings.rawScannerProgram = c.raw;
    settings.scanNetHosts = c.scanNetHosts;
    std::string why;
    // The rows go through scannerNetworkAdmitted, so its one answer has to cover the RAWSCANNER
    // line as well as SCANNER and SCANNET.
    const bool admitted = scannerNetworkAdmitted(settings, &why);
    SCOPED_TRACE(c.scanner + " / " + c.raw);
    EXPECT_EQ(admitted, c.why.empty()) << why;
    // Only a fragment is compared, since the message also tells how to mend the line and that
    // wording may change.
    EXPECT_NE(why.find(c.why), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace pellax
