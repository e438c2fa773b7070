// pellax-host's command line: the area numbers that "files" and "check"
// take. An area number is 16 bits wide in the host's file database names,
// so a number past 65535 must be refused, never cut down to another area.
#include <gtest/gtest.h>

#include <string>

#include "host_fixture.h"

namespace pellax::testing {
namespace {

TEST(HostToolTest, AreaNumbersOutsideOneTo65535AreRefused) {
  HostFixture host;
  host.makeStandardHost({"C:\\UP"});
  const std::string usage = " (pellax-host --help for usage)\n";
  struct Case {
    std::string area;
    int exitCode;
    std::string output;
  };
  for (const char* verb : {"files", "check"}) {
    SCOPED_TRACE(verb);
    const std::string takes = std::string("pellax-host: ") + verb +
                              " takes one area number (1 to 65535)" + usage;
    const Case cases[] = {
        {"65536", 2,
         "pellax-host: area 65536 is past 65535, the last area" + usage},
        {"65537", 2,
         "pellax-host: area 65537 is past 65535, the last area" + usage},
        {"4294967297", 2,
         "pellax-host: area 4294967297 is past 65535, the last area" + usage},
        {"99999999999999999999999", 2, takes},
        {"0", 2, takes},
        {"-1", 2, takes},
        {"1x", 2, takes},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.area);
      RunResult run =
          host.run({HostFixture::binary("pellax-host"), verb, c.area});
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
      EXPECT_EQ(run.output, c.output);
    }
  }

  // The last area is looked for under its own number.
  RunResult files =
      host.run({HostFixture::binary("pellax-host"), "files", "65535"});
  EXPECT_EQ(files.exitCode, 2) << files.output;
  EXPECT_TRUE(files.output.starts_with(
      "PELLAX: error 2 (file not found) opening C:\\FDB\\HDR\\FDB65535.HDR"))
      << files.output;
  RunResult check =
      host.run({HostFixture::binary("pellax-host"), "check", "65535"});
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_TRUE(check.output.starts_with("C:\\FDB\\HDR\\FDB65535.HDR: missing"))
      << check.output;
}

}  // namespace
}  // namespace pellax::testing
