/*
 * Pins down the clamd configuration reader with literal texts, words and command lines. Each test
 * calls one function directly, so no clamd and no file is needed.
 */
#include "check/clamd_config.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace pellax {
namespace {

// The commented yes is ignored, and of the two DisableCache lines the later true replaces no. The
// "\r", the tabs and the trailing blank must vanish from the values, the lower-case key stays
// apart, and the last line counts without a newline.
TEST(ClamdConfigTest, ReadsKeysWithTheirCaseAndTheLastLineWins) {
  auto settings = parseClamdConfig(
      "# DisableCache yes\n"
      "  \t\n"
      "DisableCache no\r\n"
      "\tAlertExceedsMax\t yes \n"
      "disablecache yes\n"
      "LocalSocket /run/clamav/clamd.ctl\n"
      "DisableCache true");
  EXPECT_EQ(settings, (std::map<std::string, std::string>{
                          {"AlertExceedsMax", "yes"},
                          {"DisableCache", "true"},
                          {"LocalSocket", "/run/clamav/clamd.ctl"},
                          {"disablecache", "yes"},
                      }));
}

TEST(ClamdConfigTest, Booleans) {
  for (const char* on : {"yes", "YES", "true", "True", "1"}) {
    EXPECT_EQ(clamdBoolean(on), true) << on;
  }
  for (const char* off : {"no", "No", "false", "FALSE", "0"}) {
    EXPECT_EQ(clamdBoolean(off), false) << off;
  }
  // "yes please" shows that the whole value is compared, not its first word.
  for (const char* neither : {"", "y", "on", "2", "yes please"}) {
    EXPECT_EQ(clamdBoolean(neither), std::nullopt) << neither;
  }
}

TEST(ClamdConfigTest, FindingsNameEachSettingNotOn) {
  struct Case {
    std::map<std::string, std::string> settings;
    std::vector<std::string> beginnings;
  };
  // The expected beginnings stand in the order of kClamdRequirements. In the last case both keys
  // are there in lower case only, so both count as not set.
  const Case cases[] = {
      {{{"DisableCache", "yes"}, {"AlertExceedsMax", "1"}}, {}},
      {{}, {"DisableCache is not set (", "AlertExceedsMax is not set ("}},
      {{{"DisableCache", "no"}, {"AlertExceedsMax", "true"}},
       {"DisableCache is off (clamd's clean-file cache"}},
      {{{"DisableCache", "yes"}, {"AlertExceedsMax", "maybe"}},
       {"AlertExceedsMax maybe is not a yes or a no (without it a file past"}},
      {{{"disablecache", "yes"}, {"alertexceedsmax", "yes"}},
       {"DisableCache is not set", "AlertExceedsMax is not set"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> findings = clamdConfigFindings(c.settings);
    // An ASSERT, because the loop below indexes beginnings by the size of findings; a differing
    // count must end the test first.
    ASSERT_EQ(findings.size(), c.beginnings.size());
    for (size_t i = 0; i < findings.size(); ++i) {
      EXPECT_TRUE(findings[i].starts_with(c.beginnings[i])) << findings[i];
    }
  }
}

TEST(ClamdConfigTest, TheConfigFileOfAClamdscanLine) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(clamdscanConfigFile(Words{"--fdpass", "-m"}), "");
  EXPECT_EQ(clamdscanConfigFile(Words{"--config-file=/a/clamd.conf", "-m"}),
            "/a/clamd.conf");
  EXPECT_EQ(clamdscanConfigFile(Words{"--config-file", "/b.conf"}), "/b.conf");
  EXPECT_EQ(clamdscanConfigFile(Words{"-c", "/c.conf", "--config-file=/d"}),
            "/d");
  // "--config-files" has an s where the "=" must stand, and -c is the last word with no file after
  // it, so neither names one.
  EXPECT_EQ(clamdscanConfigFile(Words{"--config-files=/e", "-c"}), "");
}

}  // namespace
}  // namespace pellax
