// End to end: what `cmake --install` puts into a prefix works on its own:
// the programs, the five man pages (rendered without a warning) and the
// examples.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"

namespace pellax::testing {
namespace {

TEST(InstallTest, PrefixGetsWorkingProgramsAndARenderableManPage) {
  HostFixture host;
  std::string prefix = host.at("prefix");
  RunResult installed = host.run({"/usr/bin/env", "cmake", "--install",
                                  PELLAX_BINARY_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.exitCode, 0) << installed.output;

  RunResult help = host.run({prefix + "/bin/pellax", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("PELLAX v2.00 (build "), std::string::npos)
      << help.output;
  EXPECT_EQ(host.run({prefix + "/bin/pellax", "/?"}).exitCode, 0);
  EXPECT_EQ(host.run({prefix + "/bin/pellax-host", "--help"}).exitCode, 0);
  EXPECT_EQ(host.run({prefix + "/bin/pellax-cmd", "/c", "echo", "hi"}).output,
            "hi\n");

  // The sample settings and the logrotate file, as examples in a prefix
  // other than /usr (the package puts the logrotate file into /etc).
  const std::string examples = prefix + "/share/doc/pellax/examples/";
  EXPECT_EQ(readFile(examples + "PELLAX.CFG.sample"),
            readFile(std::string(PELLAX_SOURCE_DIR) +
                     "/packaging/PELLAX.CFG.sample"));
  EXPECT_TRUE(pathExists(examples + "logrotate.pellax"));
  EXPECT_TRUE(pathExists(prefix + "/share/doc/pellax/copyright"));
  EXPECT_TRUE(pathExists(prefix + "/share/doc/pellax/changelog.gz"));
  // Outside /usr the sweep's systemd units are examples too.
  EXPECT_TRUE(pathExists(examples + "pellax-sweep@.service"));
  EXPECT_TRUE(pathExists(examples + "pellax-sweep@.timer"));

  ASSERT_TRUE(haveProgram("/usr/bin/man")) << "man-db (scripts/deps test)";
  for (const char* name :
       {"man1/pellax.1", "man1/pellax-host.1", "man1/pellax-cmd.1",
        "man1/pellax-list.1", "man5/pellax.cfg.5"}) {
    SCOPED_TRACE(name);
    std::string page = prefix + "/share/man/" + name + ".gz";
    ASSERT_TRUE(pathExists(page));
    RunResult rendered = host.run({"/bin/sh", "-c",
                                   "MANWIDTH=80 man --warnings -E UTF-8 -l '" +
                                       page + "' 2>&1 >/dev/null"});
    EXPECT_EQ(rendered.exitCode, 0);
    EXPECT_EQ(rendered.output, "") << "man warns:\n" << rendered.output;
  }
}

}  // namespace
}  // namespace pellax::testing
