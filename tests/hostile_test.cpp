// End to end: hostile archives through the real unzip and clamscan. Entry
// names that climb out or are absolute, links to things outside, names made
// of shell syntax, very many entries, an archive that expands past the disk
// and an encrypted entry. Whatever the archive holds, nothing outside the
// work directory is created, changed or deleted (but the log and the
// database files a case expects), and the run ends with a clear code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "reliability_support.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.writeStandardSettings();
    host.makeStandardHost({"C:\\FILES\\UP"}, "file 1 NEW.ZIP old text\n");
    makeDirectories(host.at("FILES/UP"));
    writeFile(host.at("FILES/SECRET.TXT"), "secret\r\n");
  }

  // The tree outside the work directory, the log and the run's output.
  std::map<std::string, std::string> outside(bool imports = false) const {
    std::vector<std::string> skipped = {"WORK", "LOGS", "run-output.txt",
                                        HostFixture::kUseRecord, "FDB/TXT"};
    if (imports) skipped.insert(skipped.end(), {"FDB/HDR", "FDB/IDX"});
    return snapshotTree(host.root(), skipped);
  }

  // Runs NEW.ZIP with DIZ; expects one of the codes, the closing block, no
  // change outside the work directory and an empty work directory.
  int runAndCheck(std::initializer_list<int> codes, double seconds = 120,
                  bool imports = false) {
    auto before = outside(imports);
    std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
    std::string output;
    int pid = host.start(
        {HostFixture::binary("pellax"), "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
    std::optional<int> code = finishWithin(host, pid, seconds, &output);
    EXPECT_TRUE(code.has_value()) << "the run did not end";
    if (!code) return -1;
    EXPECT_NE(std::find(codes.begin(), codes.end(), *code), codes.end())
        << *code << "\n"
        << output;
    EXPECT_EQ(treeChanges(before, outside(imports)),
              std::vector<std::string>{});
    std::string log = host.log();
    EXPECT_NE(log.find(kEnd), std::string::npos) << log;
    EXPECT_TRUE(host.entries("WORK").empty())
        << ::testing::PrintToString(host.entries("WORK"));
    // The text file only ever grows by an import of a real FILE_ID.DIZ.
    std::string after = readFile(host.at("FDB/TXT/FDB1.TXT"));
    EXPECT_EQ(after.compare(0, text.size(), text), 0);
    RunResult check = checkDatabase(host, 1);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    return *code;
  }

  HostFixture host;
};

TEST_F(HostileTest, ClimbingAndAbsoluteNamesStayInTheWorkDirectory) {
  const std::string absolute =
      "/tmp/pellax-hostile-" + std::to_string(getpid()) + ".txt";
  writeFile(host.at("FILES/UP/NEW.ZIP"),
            storedZip({{"../ESCAPED.TXT", "up one"},
                       {"../../FILES/SECRET.TXT", "overwritten"},
                       {"SUB/../../ESCAPED2.TXT", "up again"},
                       {absolute, "absolute"},
                       {"OK.TXT", "fine"}}));
  runAndCheck({0, 120});
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(fs::path(host.root()).parent_path() / "ESCAPED.TXT"));
  EXPECT_EQ(readFile(host.at("FILES/SECRET.TXT")), "secret\r\n");
}

TEST_F(HostileTest, LinksToOutsideAreNeverFollowed) {
  writeFile(host.at("FILES/UP/NEW.ZIP"),
            storedZip({{"LINK.TXT", host.at("FILES/SECRET.TXT"), true},
                       {"DIRLINK", host.at("FILES"), true},
                       {"DIRLINK/PLANTED.TXT", "through the link"},
                       {"FILE_ID.DIZ", host.at("FILES/SECRET.TXT"), true},
                       {"UPLINK", "..", true}}));
  std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  runAndCheck({0, 120});
  // The description that is a link was not imported.
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")), text);
  EXPECT_EQ(readFile(host.at("FILES/SECRET.TXT")), "secret\r\n");
}

TEST_F(HostileTest, NamesMadeOfShellSyntaxNeverActAsSyntax) {
  writeFile(host.at("FILES/UP/NEW.ZIP"),
            storedZip({{"$(touch PWNED)", "a"},
                       {"`touch PWNED2`", "b"},
                       {"a b; touch PWNED3", "c"},
                       {"q\"uo'te|&>x", "d"},
                       {"new\nline.txt", "e"},
                       {"-rf", "f"},
                       {"\xe9t\xe9\xff.txt", "g"},
                       {"FILE_ID.DIZ", "fine description\r\n"}}));
  EXPECT_EQ(runAndCheck({0}, 120, true), 0);
  EXPECT_NE(readFile(host.at("FDB/TXT/FDB1.TXT")).find("fine description"),
            std::string::npos);
  for (const char* name : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(fs::exists(host.at(name)));
    EXPECT_FALSE(fs::exists(host.at(std::string("WORK/") + name)));
  }
}

TEST_F(HostileTest, TenThousandTinyEntriesAreProcessedAndEmptied) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 10000; ++i) {
    entries.push_back(
        {"D" + std::to_string(i % 10) + "/F" + std::to_string(i) + ".TXT",
         "x"});
  }
  entries.push_back({"FILE_ID.DIZ", "many\r\n"});
  writeFile(host.at("FILES/UP/NEW.ZIP"), storedZip(entries));
  // The scanner also judges the upload itself: an archive of more entries
  // than ClamAV's --max-files (10,000) is an alarm under
  // --alert-exceeds-max unless the limit is raised.
  host.writeStandardSettings(
      {"SCANNER /usr/bin/clamscan --no-summary -r --alert-exceeds-max "
       "--max-files=20000 -d " +
       host.signatureFile()});
  EXPECT_EQ(runAndCheck({0}, 120, true), 0);
}

TEST_F(HostileTest, ArchiveLargerThanTheDiskEndsWithACode) {
  TmpfsMount disk(host.at("WORK"), 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << disk.why();
  host.makeZip("FILES/UP/NEW.ZIP", {{"ZEROS.BIN", std::string(64 << 20, 0)}});
  ASSERT_LT(fs::file_size(host.at("FILES/UP/NEW.ZIP")), 256u * 1024);
  EXPECT_EQ(runAndCheck({120}, 60), 120);
}

TEST_F(HostileTest, EncryptedEntryWithoutATerminalDoesNotHang) {
  writeFile(host.at("S.TXT"), "secret data");
  RunResult zipped = host.run({"/usr/bin/zip", "-q", "-P", "secret",
                               host.at("FILES/UP/NEW.ZIP"), "S.TXT"});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.output;
  fs::remove(host.at("S.TXT"));
  // Started like the host starts it: no terminal, standard input /dev/null.
  auto before = outside();
  std::string output;
  int pid = host.start({"/usr/bin/setsid", "-w", HostFixture::binary("pellax"),
                        "C:\\FILES\\UP\\NEW.ZIP", "DIZ"});
  std::optional<int> code = finishWithin(host, pid, 60, &output);
  ASSERT_TRUE(code.has_value()) << "hung on a password prompt";
  // unzip cannot get the password, skips the entry and says so: damaged.
  EXPECT_EQ(*code, 120) << output;
  EXPECT_EQ(treeChanges(before, outside()), std::vector<std::string>{});
  EXPECT_TRUE(host.entries("WORK").empty());
}

}  // namespace
}  // namespace pellax::testing
