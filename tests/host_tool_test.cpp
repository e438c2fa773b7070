// End to end: pellax-host as a sysop uses it on a live host: make names what
// it wrote and keeps out of a drive's root unless told; reset undoes an
// import so that the database is sound and the next import works.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class HostToolTest : public ::testing::Test {
 protected:
  RunResult hostTool(const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv = {HostFixture::binary("pellax-host")};
    argv.insert(argv.end(), args.begin(), args.end());
    return host.run(argv, env);
  }
  HostFixture host;
};

TEST_F(HostToolTest, MakeNamesEveryFileAndKeepsOutOfADriveRoot) {
  writeFile(host.at("host.txt"),
            "filebase C:\\FDB\narea C:\\FILES\\UP\nfile 1 NEW.ZIP\n");
  RunResult made = hostTool({"make", host.at("host.txt")});
  EXPECT_EQ(made.exitCode, 0) << made.output;
  for (std::string file :
       {"RA\\config.ra", "RA\\files.ra", "FDB\\HDR\\FDB1.HDR",
        "FDB\\IDX\\FDB1.IDX", "FDB\\TXT\\FDB1.TXT"}) {
    std::string native = file;
    for (char& c : native) c = c == '\\' ? '/' : c;
    EXPECT_NE(made.output.find("pellax-host: wrote C:\\" + file + " [" +
                               host.at(native) + "]\n"),
              std::string::npos)
        << made.output;
  }

  struct Case {
    std::string ra;
    bool rootOk;
    int exitCode;
  };
  const Case cases[] = {
      {"", false, 2}, {"C:\\", false, 2}, {"C:", false, 2}, {"", true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("RA='" + c.ra + "'" + (c.rootOk ? " --root-ok" : ""));
    fs::remove(host.at("config.ra"));
    std::vector<std::string> args = {"make", host.at("host.txt")};
    if (c.rootOk) args.push_back("--root-ok");
    RunResult run = hostTool(args, {{"RA", c.ra}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_EQ(pathExists(host.at("config.ra")), c.exitCode == 0);
    if (c.exitCode != 0) {
      EXPECT_NE(run.output.find("set RA to the host's directory"),
                std::string::npos)
          << run.output;
      EXPECT_NE(run.output.find("nothing was written"), std::string::npos);
    }
  }
}

TEST_F(HostToolTest, ResetUndoesAnImportAndTheNextImportWorks) {
  host.writeStandardSettings();
  // The host's own first text at offset 0, as a real text file holds.
  host.makeStandardHost({"C:\\FILES\\UP"},
                        "file 1 OLD.ZIP The host's own text\nfile 1 NEW.ZIP\n");
  makeDirectories(host.at("FILES/UP"));
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "First words\r\n"}});
  ASSERT_EQ(host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"}).exitCode, 0);
  ASSERT_NE(hostTool({"files", "1"}).output.find("First words"),
            std::string::npos);
  const std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));

  RunResult reset = hostTool({"reset", "1", "new.zip"});
  EXPECT_EQ(reset.exitCode, 0) << reset.output;
  EXPECT_NE(reset.output.find("NEW.ZIP of area 1: description reset to none"),
            std::string::npos)
      << reset.output;
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")), text);
  EXPECT_EQ(hostTool({"files", "1"}).output.find("First words"),
            std::string::npos);
  RunResult check = hostTool({"check", "1"});
  EXPECT_EQ(check.exitCode, 0) << check.output;

  // Once more: nothing to reset. An unknown name: exit 1.
  RunResult again = hostTool({"reset", "1", "NEW.ZIP"});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.output.find("has no description"), std::string::npos)
      << again.output;
  RunResult unknown = hostTool({"reset", "1", "NOPE.ZIP"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.output.find("NOPE.ZIP has no record in area 1"),
            std::string::npos)
      << unknown.output;

  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "Second words\r\n"}});
  ASSERT_EQ(host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"}).exitCode, 0);
  RunResult files = hostTool({"files", "1"});
  EXPECT_NE(files.output.find("Second words"), std::string::npos)
      << files.output;
  EXPECT_EQ(hostTool({"check", "1"}).exitCode, 0);
}

}  // namespace
}  // namespace pellax::testing
