// End to end: what the run user needs and what a run survives. config.ra and
// files.ra are only read, so a copy the run user cannot write is enough; a
// database file that is not a regular file is refused with 5 before anything
// is written; a console that goes away (pellax ... | head -1) stops the
// console output only, and the run ends with its own code, its log complete
// and its work directory empty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class RightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x"});
    makeDirectories(host.at("FILES/UP"));
    std::string unpack = writeStub(
        host, "unpack.sh", "printf 'From the upload\\r\\n' > FILE_ID.DIZ");
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpack +
                  " @\narea C:\\FILES\\UP\nfile 1 NEW.ZIP old text\n");
    writeFile(host.at("FILES/UP/NEW.ZIP"), "");
  }
  std::string database() const {
    return readFile(host.at("FDB/HDR/FDB1.HDR")) + "|" +
           readFile(host.at("FDB/IDX/FDB1.IDX"));
  }

  HostFixture host;
};

TEST_F(RightsTest, ReadOnlyHostFilesOfAnotherOwnerAreEnoughForARun) {
  // As nobody over a tree nobody owns, but for config.ra and files.ra:
  // root's, world-readable, not writable by nobody. Root would write them
  // whatever their mode.
  ASSERT_EQ(geteuid(), 0u) << "the end-to-end tests run as root";
  ASSERT_TRUE(haveProgram("/usr/bin/setpriv"));
  for (const auto& entry : fs::recursive_directory_iterator(host.root())) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  lchown(host.root().c_str(), 65534, 65534);
  for (const char* file : {"RA/config.ra", "RA/files.ra"}) {
    ASSERT_EQ(lchown(host.at(file).c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(host.at(file).c_str(), 0444), 0);
  }
  const std::string config = readFile(host.at("RA/config.ra"));
  const std::string areas = readFile(host.at("RA/files.ra"));

  RunResult run = host.run(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(host.log().find("NEW.ZIP     PASS     YES    YES"),
            std::string::npos)
      << host.log();
  EXPECT_EQ(readFile(host.at("RA/config.ra")), config);
  EXPECT_EQ(readFile(host.at("RA/files.ra")), areas);
  EXPECT_NE(readFile(host.at("FDB/TXT/FDB1.TXT")).find("From the upload"),
            std::string::npos);
}

TEST_F(RightsTest, DatabaseFileThatIsNoRegularFileEndsWith5) {
  struct Case {
    std::string file;  // below FDB
    bool fifo;         // else a link to /dev/null
  };
  const Case cases[] = {
      {"TXT/FDB1.TXT", true},
      {"TXT/FDB1.TXT", false},
      {"HDR/FDB1.HDR", true},
      {"IDX/FDB1.IDX", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + (c.fifo ? " as a FIFO" : " as /dev/null"));
    SetUp();
    const std::string path = host.at("FDB/" + c.file);
    fs::remove(path);
    if (c.fifo) {
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      fs::create_symlink("/dev/null", path);
    }
    const std::string before = c.file.starts_with("TXT") ? database() : "";
    fs::remove(host.at("LOGS/PELLAX.LOG"));

    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
    EXPECT_EQ(run.exitCode, 5) << run.output;
    EXPECT_NE(run.output.find("error 5 (access denied)"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find(c.file.substr(4)), std::string::npos)
        << run.output;
    if (!before.empty()) {
      EXPECT_EQ(database(), before);
    }
    EXPECT_TRUE(host.log().ends_with(std::string(kErrorLine) + "NEW.ZIP\r\n"))
        << host.log();
    EXPECT_TRUE(host.entries("WORK").empty());
    fs::remove(path);
  }
}

TEST_F(RightsTest, ConsoleThatGoesAwayStopsTheConsoleOnly) {
  // A scanner that prints far more than a pipe holds for every file, and
  // finds a virus in the last: once the reader has gone, every further
  // write to the console fails. The scanner's writes never meet the closed
  // pipe (SIGPIPE would end its head, and the scanner would fail the file).
  host.writeSettings(
      {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
       "SCANNER " +
           writeStub(host, "scan.sh",
                     "yes scanned | head -n 100000 || exit 2\n"
                     "case \"$2\" in *VIRUS*) exit 1 ;; esac\nexit 0") +
           " x"});
  for (const char* name : {"A.ZIP", "B.ZIP", "VIRUS.ZIP"}) {
    writeFile(host.at(std::string("FILES/UP/") + name), "");
  }
  for (const char* tail : {"", " 2>&1"}) {
    SCOPED_TRACE(std::string("pellax AREA 1") + tail + " | head -n 1");
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.run(
        {"/bin/bash", "-c",
         "\"$0\" AREA 1" + std::string(tail) +
             " | head -n 1 > /dev/null; echo \"code ${PIPESTATUS[0]}\"",
         HostFixture::binary("pellax")});
    EXPECT_EQ(run.output, "code 121\n");
    std::vector<std::string> records = logRecords(host.logLines());
    ASSERT_EQ(records.size(), 3u) << host.log();
    std::string log = host.log();
    EXPECT_NE(log.find("VIRUS.ZIP may contain a virus. Errorlevel 1"),
              std::string::npos)
        << log;
    EXPECT_TRUE(log.ends_with(std::string(kEnd) + "\r\n\r\n\r\n" + kErrorLine +
                              "VIRUS.ZIP\r\n"))
        << log;
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

}  // namespace
}  // namespace pellax::testing
