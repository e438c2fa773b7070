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
  for (char c : output) found.add(std::string_view(&c, 1));
  EXPECT_EQ(found.signatures(), (std::vector<std::string>{"Sig.One"}));
  found.finish();  // the last line had no end of line
  EXPECT_EQ(found.signatures(),
            (std::vector<std::string>{"Sig.One", "Sig.Two"}));
}

TEST(FoundLinesTest, TheSignatureOfALineLongerThanAnyPathIsRead) {
  FoundLines found;
  std::string path = "/w/" + std::string(3 * kKeptLine, 'D') + "/X.COM";
  found.add(path + ": Sig.Long FOUND\n" + path + ": OK\n");
  EXPECT_EQ(found.signatures(), (std::vector<std::string>{"Sig.Long"}));
}

TEST(ProgramScanKindTest, AVirusNamedAnywhereIsAnAlarm) {
  const std::string virus = "clam.exe.UNOFFICIAL";
  const std::string limit = "Heuristics.Limits.Exceeded.MaxRecursion";
  const uint16_t term = 0x200 | 15;  // ended by SIGTERM
  struct Case {
    std::string name;
    uint16_t word;
    bool timedOut;
    std::vector<uint16_t> scanError;
    std::vector<std::string> signatures;
    Kind kind;
  };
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
    ScanResult result = scanFiles(tree.env(), settings, "");
    EXPECT_EQ(result.word, 2) << c.output;
    EXPECT_EQ(result.kind, c.kind) << c.output;
    EXPECT_EQ(result.signatures, c.signatures) << c.output;
  }
  unsetenv("PELLAX_TEST_OUT");
}

}  // namespace
}  // namespace pellax
