// End to end: the run under real faults (a full disk under the log and under
// the text file, a read-only header file, a work directory removed under the
// run, a files.ra cut inside a record). Each run ends with its error number,
// keeps every log line written before and leaves a sound database.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/host_records.h"
#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class FaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                        "SCANNER /bin/true x"});
    makeDirectories(host.at("FILES/UP"));
  }
  // The host: area 1 C:\FILES\UP unpacked by the given program, and a record
  // for NEW.ZIP with an old description.
  void makeHost(const std::string& unpacker) {
    host.makeHost("filebase C:\\FDB\narchiver ZIP " + unpacker +
                  " @\narea C:\\FILES\\UP\nfile 1 NEW.ZIP old text\n");
  }
  // An unpacker that writes a FILE_ID.DIZ of `lines` lines of 60 bytes.
  std::string dizUnpacker(int lines) {
    return writeStub(host, "unpack.sh",
                     "i=0; while [ $i -lt " + std::to_string(lines) +
                         " ]; do printf '%058d\\r\\n' $i; i=$((i+1)); done > "
                         "FILE_ID.DIZ");
  }
  std::string database() const {
    return readFile(host.at("FDB/HDR/FDB1.HDR")) + "|" +
           readFile(host.at("FDB/IDX/FDB1.IDX")) + "|" +
           readFile(host.at("FDB/TXT/FDB1.TXT"));
  }
  void expectSoundDatabase() {
    RunResult check = checkDatabase(host, 1);
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }

  HostFixture host;
};

TEST_F(FaultsTest, FullDiskUnderTheLogEndsWith101KeepingEveryLine) {
  TmpfsMount disk(host.at("LOGS"), 64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  makeHost("/bin/true");
  for (int i = 0; i < 20; ++i) {
    writeFile(host.at("FILES/UP/A" + std::to_string(i) + ".ZIP"), "");
  }
  uint64_t room = freeBytesByFilling(host.at("LOGS"));
  // An old log that leaves room for the opening lines and a few records.
  std::string old;
  while (old.size() + 80 < room - 700) old += std::string(78, 'o') + "\r\n";
  writeFile(host.at("LOGS/PELLAX.LOG"), old);

  RunResult run = host.runPellax({"AREA", "1"});
  EXPECT_EQ(run.exitCode, 101) << run.output;
  // The run's first line is the write's error, naming the log.
  EXPECT_TRUE(run.output.starts_with(
      "PELLAX: error 101 (disk full) writing C:\\LOGS\\PELLAX.LOG [" +
      host.at("LOGS/PELLAX.LOG") + "]\n"))
      << run.output;
  std::string log = host.log();
  ASSERT_EQ(log.compare(0, old.size(), old), 0);
  // Every whole line behind the old log is one the run wrote, in order:
  // the opening lines, then record lines of the files.
  std::vector<std::string> lines = host.logLines();
  lines.erase(lines.begin(), lines.begin() + old.size() / 80);
  if (!log.ends_with("\r\n")) lines.pop_back();
  ASSERT_GE(lines.size(), 4u) << log;
  EXPECT_EQ(lines[2], " PELLAX v2.00 session begins here. ");
  for (size_t i = 3; i < lines.size(); ++i) {
    EXPECT_NE(lines[i].find(".ZIP     PASS     YES"), std::string::npos)
        << lines[i];
  }
  EXPECT_TRUE(host.entries("WORK").empty());
  expectSoundDatabase();
}

TEST_F(FaultsTest, FullDiskUnderTheTextFileEndsWith101AndUndoesTheAppend) {
  TmpfsMount disk(host.at("FDB/TXT"), 64 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  // 400 lines of 60 bytes, of which an import takes the first 100: 6,000
  // bytes, with room for far fewer (the disk gives out whole pages).
  makeHost(dizUnpacker(400));
  writeFile(host.at("FILES/UP/NEW.ZIP"), "");
  uint64_t room = freeBytesByFilling(host.at("FDB/TXT"));
  std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  writeFile(host.at("FDB/TXT/FDB1.TXT"),
            text + std::string(room - 500 - text.size(), 'f'));
  const std::string before = database();

  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  EXPECT_EQ(run.exitCode, 101) << run.output;
  EXPECT_EQ(database(), before);
  EXPECT_TRUE(host.log().ends_with(std::string(kEnd) + "\r\n\r\n\r\n" +
                                   kErrorLine + "NEW.ZIP\r\n"))
      << host.log();
  expectSoundDatabase();
}

TEST_F(FaultsTest, ReadOnlyHeaderFileEndsWith5) {
  // Run as nobody over a tree that nobody owns: as root the file mode would
  // not stop the write.
  if (geteuid() != 0) GTEST_SKIP() << "dropping to nobody needs root";
  if (!haveProgram("/usr/bin/setpriv")) GTEST_SKIP() << "no /usr/bin/setpriv";
  makeHost(dizUnpacker(3));
  writeFile(host.at("FILES/UP/NEW.ZIP"), "");
  for (const auto& entry : fs::recursive_directory_iterator(host.root())) {
    lchown(entry.path().c_str(), 65534, 65534);
  }
  lchown(host.root().c_str(), 65534, 65534);
  chmod(host.at("FDB/HDR/FDB1.HDR").c_str(), 0444);
  const std::string before = database();

  RunResult run = host.run(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
       HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  EXPECT_EQ(run.exitCode, 5) << run.output;
  EXPECT_NE(run.output.find("FDB1.HDR"), std::string::npos) << run.output;
  EXPECT_EQ(database(), before);
  EXPECT_TRUE(host.log().ends_with(std::string(kEnd) + "\r\n\r\n\r\n" +
                                   kErrorLine + "NEW.ZIP\r\n"))
      << host.log();
  EXPECT_TRUE(host.entries("WORK").empty());
  expectSoundDatabase();
}

TEST_F(FaultsTest, WorkDirectoryRemovedUnderTheRunEndsWithAnErrorNumber) {
  makeHost("/bin/true");
  // The comment program removes it (the scanner may change nothing
  // outside its own temporary directory).
  host.writeSettings(
      {"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
       "SCANNER /bin/true x",
       "COMMENT ZIP " +
           writeStub(host, "cmt.sh", "rm -rf '" + host.at("WORK") + "'") +
           " @"});
  writeFile(host.at("FILES/UP/A.ZIP"), "");
  writeFile(host.at("FILES/UP/B.ZIP"), "");

  RunResult run = host.runPellax({"AREA", "1", "CMT"});
  EXPECT_EQ(run.exitCode, 3) << run.output << host.log();
  std::string log = host.log();
  EXPECT_NE(log.find("A.ZIP"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("\r\n")) << log;
  EXPECT_NE(log.find(kEnd), std::string::npos) << log;
  EXPECT_NE(log.find(kErrorLine), std::string::npos) << log;
  expectSoundDatabase();
}

TEST_F(FaultsTest, FilesRaEndingInsideARecordEndsWith100) {
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /bin/true @\narea C:\\FILES\\UP\n"
      "area C:\\FILES\\UP\nfile 1 A.ZIP\n");
  writeFile(host.at("FILES/UP/A.ZIP"), "");
  std::string areas = readFile(host.at("RA/files.ra"));
  ASSERT_EQ(areas.size(), 2 * FileAreaRecord::kSize);
  writeFile(host.at("RA/files.ra"),
            areas.substr(0, FileAreaRecord::kSize + 10));

  RunResult run = host.runPellax({"AREA"});
  EXPECT_EQ(run.exitCode, 100) << run.output;
  std::string log = host.log();
  EXPECT_NE(log.find("A.ZIP     PASS"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(std::string(kEnd) + "\r\n\r\n\r\n" + kErrorLine +
                            "A.ZIP\r\n"))
      << log;
  expectSoundDatabase();
}

}  // namespace
}  // namespace pellax::testing
