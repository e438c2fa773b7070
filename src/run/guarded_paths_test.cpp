/*
 * Pins down the text readers of guarded_paths with small tables of input and expected result. The
 * checks are EXPECTs that name their input, so a failing row is identified and the rows after it
 * still run. No files or programs are needed, since the paths in the tables are never opened.
 */
#include "run/guarded_paths.h"

#include <gtest/gtest.h>

#include <utility>

namespace pellax {
namespace {

TEST(GuardedPathsTest, CommentProgramIsTheFirstWordBeforeAnyRedirection) {
  // Each pair is a command and its expected program. The rows cover a redirection with no blank
  // before it, a tab as the delimiter, leading blanks and an empty command.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/bin/zip -z @ < C:\\PELLAX\\COMMENT.TXT", "/usr/bin/zip"},
      {"  C:\\BIN\\ZIP.EXE\t-z @", "C:\\BIN\\ZIP.EXE"},
      {"zip<C:\\C.TXT", "zip"},
      {"C:\\BIN\\ADD.EXE>NUL", "C:\\BIN\\ADD.EXE"},
      {"C:\\BIN\\ADD.EXE|MORE", "C:\\BIN\\ADD.EXE"},
      {"", ""},
  };
  for (const auto& [command, program] : cases) {
    EXPECT_EQ(commentProgramOf(command), program) << command;
  }
}

TEST(GuardedPathsTest, DatabaseAndConfigurationOptions) {
  // One word list is given to both readers, which shows that each passes over the other's options.
  // The near misses "--databases=/x" and "-dd" must yield nothing, and the mixed row fixes the
  // order of the results.
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> databases;
    std::string configuration;
  } cases[] = {
      {{"--no-summary", "-r"}, {}, ""},
      {{"-d", "/srv/av/db"}, {"/srv/av/db"}, ""},
      {{"-d", "C:\\AV", "--database=/x/y.cvd", "--database", "DB"},
       {"C:\\AV", "/x/y.cvd", "DB"},
       ""},
      {{"-d"}, {}, ""},  // no value
      {{"--databases=/x"}, {}, ""},
      {{"-dd", "/x"}, {}, ""},
      {{"--fdpass", "--config-file=/etc/other.conf"}, {}, "/etc/other.conf"},
      {{"--config-file", "C:\\AV\\CLAMD.CNF", "-d", "/db"},
       {"/db"},
       "C:\\AV\\CLAMD.CNF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(databaseOptionsOf(c.words), c.databases);
    EXPECT_EQ(configFileOptionOf(c.words), c.configuration);
  }
}

TEST(GuardedPathsTest, ClamdSettingIsTheLastLineThatSetsIt) {
  // The fourth line must win over the third although its key is in lower case and indented. Its
  // value keeps the blank inside "clam av" and loses the blanks and carriage return at its end.
  const std::string configuration =
      "# DatabaseDirectory /commented\n"
      "LocalSocket /run/clamav/clamd.ctl\r\n"
      "DatabaseDirectory /first\n"
      "  databasedirectory\t /var/lib/clam av  \r\n"
      "DatabaseDirectoryX /not\n";
  EXPECT_EQ(clamdSettingOf(configuration, "DatabaseDirectory"),
            "/var/lib/clam av");
  EXPECT_EQ(clamdSettingOf(configuration, "LocalSocket"),
            "/run/clamav/clamd.ctl");
  EXPECT_EQ(clamdSettingOf(configuration, "PidFile"), "");
  // A remark needs no blank after its "#".
  EXPECT_EQ(clamdSettingOf("#DatabaseDirectory /x\n", "DatabaseDirectory"), "");
}

TEST(GuardedPathsTest, ClamAvProgramsAreKnownByTheirLastComponent) {
  // A directory called clamscan and a script "clamscan.sh" must both give kNone, as the last
  // component has to match whole once ".EXE" is dropped.
  const std::pair<std::string, ClamAvProgram> cases[] = {
      {"/usr/bin/clamscan", ClamAvProgram::kClamscan},
      {"C:\\AV\\CLAMSCAN.EXE", ClamAvProgram::kClamscan},
      {"clamdscan", ClamAvProgram::kClamdscan},
      {"/usr/bin/clamdscan", ClamAvProgram::kClamdscan},
      {"/usr/bin/clamscan.sh", ClamAvProgram::kNone},
      {"/opt/clamscan/scan", ClamAvProgram::kNone},
      {"C:\\AV\\SCAN.EXE", ClamAvProgram::kNone},
  };
  for (const auto& [program, kind] : cases) {
    EXPECT_EQ(clamAvProgramOf(program), kind) << program;
  }
}

}  // namespace
}  // namespace pellax
