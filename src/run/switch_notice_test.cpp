#include "run/switch_notice.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

using Words = std::vector<std::string>;

TEST(SwitchNoticeTest, NamesEveryWordThatIsNoSwitch) {
  struct Case {
    Words args;
    Words ignored;
  };
  const Case cases[] = {
      {{}, {}},
      {{"C:\\UP\\NEW.ZIP"}, {}},
      {{"C:\\UP\\NEW.ZIP", "DIZ", "diz", "Diz", "cmt", "NoScan", "nostop"}, {}},
      {{"C:\\UP\\NEW.ZIP", "DIZZ", "DIZ", "-v", "--dry-run"},
       {"DIZZ", "-v", "--dry-run"}},
      {{"C:\\UP\\NEW.ZIP", "", "CMT "}, {"", "CMT "}},
      // In the AREA form the second argument is the area number, whatever it
      // holds; from the third on they are switches.
      {{"AREA", "5", "DIZ", "FOO"}, {"FOO"}},
      {{"area", "X"}, {}},
      {{"Area", "DIZ", "12"}, {"12"}},
      // Only the whole first argument makes the AREA form.
      {{"C:\\UP\\AREA", "5"}, {"5"}},
  };
  for (const Case& c : cases) {
    CommandLine commandLine(c.args);
    EXPECT_EQ(ignoredArguments(commandLine), c.ignored)
        << ::testing::PrintToString(c.args);
  }
}

TEST(SwitchNoticeTest, OneLineOrNone) {
  EXPECT_EQ(ignoredArgumentsNotice(CommandLine({"C:\\UP\\A.ZIP", "DIZ"})), "");
  EXPECT_EQ(ignoredArgumentsNotice(CommandLine({"C:\\UP\\A.ZIP", "DIZZ"})),
            "PELLAX: ignoring DIZZ: not a switch (the switches are NOSCAN, "
            "DIZ, CMT, NOSTOP)");
  EXPECT_EQ(
      ignoredArgumentsNotice(CommandLine({"AREA", "1", "-x", "", "CMT"})),
      "PELLAX: ignoring -x, \"\": not switches (the switches are NOSCAN, DIZ, "
      "CMT, NOSTOP)");
}

}  // namespace
}  // namespace pellax
