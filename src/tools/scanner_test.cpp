#include "tools/scanner.h"

#include <gtest/gtest.h>

#include <utility>

namespace pellax {
namespace {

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

}  // namespace
}  // namespace pellax
