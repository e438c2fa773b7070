// End to end: the demo of the README's quick start runs on the real tools and
// judges its four uploads as it says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_fixture.h"

namespace pellax::testing {
namespace {

TEST(DemoTest, FourUploadsAreJudgedCorrectly) {
  HostFixture host;
  RunResult demo =
      host.run({"/bin/bash", std::string(PELLAX_SOURCE_DIR) + "/demo/run",
                PELLAX_BINARY_DIR},
               {{"TMPDIR", host.root()}});
  ASSERT_EQ(demo.exitCode, 0) << demo.output;
  const std::string& out = demo.output;
  for (const char* expected : {
           "    | check: everything holds, exit code 0\n"
           "  exit code 0: everything holds\n",
           "$ pellax C:\\FILES\\UPLOADS\\CLEAN.ZIP DIZ CMT\n",
           "exit code 0: done, every file passed",
           "exit code 120: damaged archive",
           "exit code 121: virus found",
           "      CLEAN.ZIP     PASS     YES    YES     YES     PASS ",
           "     NESTED.ZIP     PASS     YES    YES     YES     PASS ",
           "BROKEN.ZIP may be corrupted. Errorlevel 9 returned by unpacker.",
           "VIRUS.ZIP may contain a virus. Errorlevel 1 returned by scanner.",
           " Error occured while processing this file-----BROKEN.ZIP",
           "| CLEAN.ZIP - a clean upload",
           "| NESTED.ZIP - an archive that holds another one",
           "Checked by PELLAX on the sample BBS.",
           "$ pellax AREA NOSTOP\n",
           "    | PELLAX: 4 files worked: 2 passed, 1 damaged, 1 infected; 0 "
           "imported, 0 commented; 0 passed over for their names; exit code "
           "121\n"
           "  exit code 121: virus found",
       }) {
    EXPECT_NE(out.find(expected), std::string::npos)
        << "missing: " << expected << "\n"
        << out;
  }
  // The demo's own directory is gone again; nothing else was made.
  EXPECT_EQ(host.entries(""),
            (std::vector<std::string>{"FDB", "FILES", "LOGS", "PELLAX", "RA",
                                      "WORK"}));
}

}  // namespace
}  // namespace pellax::testing
