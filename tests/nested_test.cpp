// End to end: the passes that unpack the archives found inside an upload,
// level by level, each into a directory of its own beside it, with the real
// unzip (and arj where it is installed), a scanner stub that records what the
// work directory holds when it runs, and the real clamscan.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "host_fixture.h"
#include "testing/log_texts.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const char kZip[] = "archiver ZIP /usr/bin/unzip -o -qq @\n";
const char kArj[] = "archiver ARJ /usr/bin/arj x -y @\n";

class NestedTest : public ::testing::Test {
 protected:
  void SetUp() override { useSettings(); }

  // The scanner stub lists every entry but the directories beneath the
  // work directory (its current directory), by path, on its output (it
  // may write nowhere outside its own temporary directory).
  void useSettings(const std::vector<std::string>& extra = {}) {
    std::string scanner = host.makeScript(
        "SCAN.SH",
        "#!/bin/sh\nfind . ! -type d | cut -c3- | LC_ALL=C sort | "
        "sed 's/^/SEEN /'\n");
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER " + scanner + " C:\\WORK\\*.*"};
    lines.insert(lines.end(), extra.begin(), extra.end());
    host.writeSettings(lines);
  }

  // What the scanner saw in the run, one name per entry; empty when it
  // never ran.
  static std::vector<std::string> seen(const RunResult& run) {
    std::vector<std::string> names;
    const std::string& text = run.output;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.rfind("SEEN ", 0) == 0) names.push_back(line.substr(5));
    }
    return names;
  }

  // The bytes of a ZIP holding the files.
  std::string zipBytes(const std::map<std::string, std::string>& files) {
    return host.zipBytes(files);
  }

  // The bytes of an ARJ holding the files, made by the real arj.
  std::string arjBytes(const std::map<std::string, std::string>& files) {
    fs::remove_all(host.at("arj-staging"));
    std::string command = "cd '" + host.at("arj-staging") + "'";
    for (const auto& [name, content] : files) {
      writeFile(host.at("arj-staging/" + name), content);
      command += " && /usr/bin/arj a -y STAGING.ARJ " + name + " >/dev/null";
    }
    RunResult made = host.run({"/bin/sh", "-c", command});
    EXPECT_EQ(made.exitCode, 0) << made.output;
    std::string bytes = readFile(host.at("arj-staging/STAGING.ARJ"));
    fs::remove_all(host.at("arj-staging"));
    return bytes;
  }

  // Runs pellax over C:\FILES\UP\NEW.ZIP, made from the files, with the
  // archiver lines; expects a clean pass, the record line and an emptied
  // work directory, and gives what the scanner saw.
  std::vector<std::string> passUpload(
      const std::string& archivers,
      const std::map<std::string, std::string>& files) {
    host.makeHost("filebase C:\\FDB\n" + archivers + "area C:\\FILES\\UP\n");
    fs::remove_all(host.at("FILES/UP"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    host.makeZip("FILES/UP/NEW.ZIP", files);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(host.records(), std::vector<std::string>{
                                  recordCells(1, "NEW.ZIP", kCleanFileCells)});
    EXPECT_TRUE(host.entries("WORK").empty());
    return seen(run);
  }

  HostFixture host;
};

TEST_F(NestedTest, InnerArchivesAreUnpackedBesideThemselvesBeforeTheScan) {
  struct Case {
    const char* name;
    std::string archivers;
    std::map<std::string, std::string> files;
    std::vector<std::string> seen;
  };
  const Case cases[] = {
      {"two inner archives",
       kZip,
       {{"A.ZIP", zipBytes({{"A1.TXT", "a1"}})},
        {"B.ZIP", zipBytes({{"B1.TXT", "b1"}, {"B2.TXT", "b2"}})},
        {"TOP.TXT", "top"}},
       {"A.ZIP", "A.ZIP~1/A1.TXT", "B.ZIP", "B.ZIP~1/B1.TXT", "B.ZIP~1/B2.TXT",
        "TOP.TXT"}},
      {"no inner archives",
       kZip,
       {{"README.TXT", "read"}, {"DATA.BIN", "data"}},
       {"DATA.BIN", "README.TXT"}},
      // Level by level: B.ZIP, which the inner unpack brought into a
      // directory of its own, is unpacked beside itself in turn.
      {"second level is unpacked too",
       kZip,
       {{"A.ZIP", zipBytes({{"B.ZIP", zipBytes({{"DEEP.TXT", "deep"}})},
                            {"A1.TXT", "a1"}})}},
       {"A.ZIP", "A.ZIP~1/A1.TXT", "A.ZIP~1/B.ZIP",
        "A.ZIP~1/B.ZIP~1/DEEP.TXT"}},
      // An entry with an empty extension and no command: nothing unpacks
      // the extension-less file, so it stays and is scanned.
      {"empty entry keeps the extension-less file",
       std::string("archiver -\n") + kZip,
       {{"NOEXT", "no extension"}, {"X.TXT", "x"}},
       {"NOEXT", "X.TXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(passUpload(c.archivers, c.files), c.seen);
  }
}

TEST_F(NestedTest, SecondTypeIsUnpackedOnlyWhenListedInUpperCase) {
  if (!haveProgram("/usr/bin/arj")) GTEST_SKIP() << "arj not installed";
  std::string inner = arjBytes({{"INSIDE.TXT", "inside"}});
  EXPECT_EQ(passUpload(std::string(kZip) + kArj,
                       {{"A.ZIP", zipBytes({{"A1.TXT", "a1"}})},
                        {"INNER.ARJ", inner}}),
            (std::vector<std::string>{"A.ZIP", "A.ZIP~1/A1.TXT", "INNER.ARJ",
                                      "INNER.ARJ~1/INSIDE.TXT"}));
  // Listed as "arj" only: not an archiver's extension, so nothing opens
  // the ARJ: not checked to the end (the scanner still looks, for a virus
  // would win)...
  const std::string lowerArj =
      std::string(kZip) + "archiver arj /usr/bin/arj x -y @\n";
  host.makeHost("filebase C:\\FDB\n" + lowerArj + "area C:\\FILES\\UP\n");
  fs::remove_all(host.at("FILES/UP"));
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  host.makeZip("FILES/UP/NEW.ZIP", {{"INNER.ARJ", inner}});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  EXPECT_EQ(seen(run), std::vector<std::string>{"INNER.ARJ"});
  EXPECT_TRUE(host.records().empty());
  // ...unless UNOPENED names the type: then the file stays and is scanned.
  useSettings({"UNOPENED ARJ"});
  EXPECT_EQ(passUpload(lowerArj, {{"INNER.ARJ", inner}}),
            std::vector<std::string>{"INNER.ARJ"});
}

TEST_F(NestedTest, LowerCaseZipEntryLeavesAnInnerZipInsideAnArjUnopened) {
  if (!haveProgram("/usr/bin/arj")) GTEST_SKIP() << "arj not installed";
  std::string outer = arjBytes(
      {{"INNER.ZIP", zipBytes({{"IN.TXT", "in"}})}, {"TOP.TXT", "top"}});
  host.makeHost("filebase C:\\FDB\n" + std::string(kArj) +
                "archiver zip /usr/bin/unzip -o -qq @\narea C:\\FILES\\UP\n");
  writeFile(host.at("FILES/UP/NEW.ARJ"), outer);
  // The inner ZIP is a container that no entry opens.
  RunResult unopened = host.runPellax({"C:\\FILES\\UP\\NEW.ARJ"});
  EXPECT_EQ(unopened.exitCode, 120) << unopened.output;
  EXPECT_EQ(countOf(unopened.output,
                    "PELLAX: NEW.ARJ is not checked to the end: no unpack "
                    "command for ZIP (at INNER.ZIP); it fails as damaged\n"),
            1u)
      << unopened.output;
  EXPECT_EQ(countOf(host.log(),
                    "NEW.ARJ may be corrupted. Errorlevel 1008 "
                    "returned by unpacker."),
            1u)
      << host.log();
  EXPECT_TRUE(host.records().empty());
  EXPECT_TRUE(host.entries("WORK").empty());
  // With UNOPENED ZIP the scanner judges it as a file.
  useSettings({"UNOPENED ZIP"});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ARJ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(seen(run), (std::vector<std::string>{"INNER.ZIP", "TOP.TXT"}));
  EXPECT_EQ(host.records(), std::vector<std::string>{
                                recordCells(1, "NEW.ARJ", kCleanFileCells)});
}

TEST_F(NestedTest, DamagedInnerArchiveStopsWith120NamingTheUpload) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  std::string good = zipBytes({{"A.TXT", std::string(5000, 'a')}});
  std::string damaged = good.substr(0, good.size() - 30);
  // The word unzip gives for the damaged archive on its own.
  writeFile(host.at("probe/BAD.ZIP"), damaged);
  RunResult direct = host.run({"/bin/sh", "-c",
                               "cd '" + host.at("probe") +
                                   "' && /usr/bin/unzip -o -qq BAD.ZIP; "
                                   "echo status=$?"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(direct.output, m, std::regex("status=(\\d+)")));
  std::string word = m[1];
  ASSERT_NE(word, "0");
  fs::remove_all(host.at("probe"));

  host.makeZip("FILES/UP/NEW.ZIP", {{"BAD.ZIP", damaged}, {"TOP.TXT", "top"}});
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 120) << run.output;
  std::vector<std::string> lines = host.logLines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 5, lines.end()),
      (std::vector<std::string>{"NEW.ZIP may be corrupted. Errorlevel " + word +
                                    " returned by unpacker.",
                                " PELLAX v2.00 session ends here. ", "", "",
                                std::string(kErrorLine) + "NEW.ZIP"}));
  EXPECT_TRUE(host.records().empty());
  EXPECT_TRUE(seen(run).empty());
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(NestedTest, VirusInsideAnInnerArchiveIsFoundByTheRealScanner) {
  // The scanner is told not to look into archives itself, so only the pass
  // can show it the file.
  host.writeSettings({"WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
                      "SCANNER /usr/bin/clamscan --no-summary -r "
                      "--scan-archive=no -d " +
                          host.signatureFile() + " C:\\WORK\\*.*"});
  host.makeStandardHost({"C:\\FILES\\UP"});
  std::string inner = zipBytes({{"EICAR.COM", HostFixture::eicar()}});
  // The same archive under a type that no archiver lists is known by its
  // first bytes and unpacked all the same.
  host.makeZip("FILES/UP/OTHER.ZIP", {{"INNER.ZZZ", inner}});
  host.makeZip("FILES/UP/NEW.ZIP", {{"INNER.ZIP", inner}, {"TOP.TXT", "t"}});
  RunResult other = host.runPellax({"C:\\FILES\\UP\\OTHER.ZIP"});
  EXPECT_EQ(other.exitCode, 121) << other.output;
  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  EXPECT_EQ(run.exitCode, 121) << run.output;
  std::vector<std::string> lines = host.logLines();
  EXPECT_TRUE(host.records().empty());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[lines.size() - 5],
            "NEW.ZIP may contain a virus. Errorlevel 1 returned by scanner.");
  EXPECT_EQ(lines.back(), std::string(kErrorLine) + "NEW.ZIP");
  EXPECT_TRUE(host.entries("WORK").empty());
}

TEST_F(NestedTest, InnerArchiveThatIsALinkIsRemovedUnfollowed) {
  host.makeStandardHost({"C:\\FILES\\UP"});
  host.makeZip("OUTSIDE/REAL.ZIP", {{"SECRET.TXT", "secret"}});
  std::string outside = readFile(host.at("OUTSIDE/REAL.ZIP"));
  makeDirectories(host.at("link-staging"));
  fs::create_symlink(host.at("OUTSIDE/REAL.ZIP"),
                     host.at("link-staging/LINK.ZIP"));
  writeFile(host.at("link-staging/TOP.TXT"), "top");
  host.makeZipOf("FILES/UP/NEW.ZIP", "link-staging", {"LINK.ZIP", "TOP.TXT"});

  RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // unzip restored the link; it was removed before the pass, unfollowed.
  EXPECT_EQ(seen(run), std::vector<std::string>{"TOP.TXT"});
  EXPECT_EQ(readFile(host.at("OUTSIDE/REAL.ZIP")), outside);
  EXPECT_EQ(host.entries("OUTSIDE"), std::vector<std::string>{"REAL.ZIP"});
  EXPECT_TRUE(host.entries("WORK").empty());
}

// The description is the upload's own: an inner archive's FILE_ID.DIZ lies
// in the inner archive's directory and neither replaces the upload's nor
// stands in for a missing one.
TEST_F(NestedTest, AllAreasImportTheUploadsOwnDescriptionIntoTheWorkedArea) {
  host.makeStandardHost({"C:\\FILES\\A1", "C:\\FILES\\A2"},
                        "file 1 ONE.ZIP Area one\n"
                        "file 2 OTHER.ZIP Uploaded by a caller\n"
                        "file 2 THREE.ZIP\n"
                        "file 2 TWO.ZIP\n");
  std::string inner =
      zipBytes({{"FILE_ID.DIZ", "From inside\r\n"}, {"T.TXT", "t"}});
  host.makeZip("FILES/A1/ONE.ZIP", {{"ONE.TXT", "one"}});
  host.makeZip("FILES/A2/TWO.ZIP",
               {{"FILE_ID.DIZ", "From the upload\r\n"}, {"INNER.ZIP", inner}});
  host.makeZip("FILES/A2/THREE.ZIP", {{"INNER.ZIP", inner}});
  std::string text1 = readFile(host.at("FDB/TXT/FDB1.TXT"));
  std::string text2 = readFile(host.at("FDB/TXT/FDB2.TXT"));

  RunResult run = host.runPellax({"AREA", "0", "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(
      host.records(),
      (std::vector<std::string>{
          recordCells(1, "ONE.ZIP", kCleanFileCells),
          recordCells(2, "THREE.ZIP", kCleanFileCells),
          recordCells(2, "TWO.ZIP", "PASS     YES    YES      NO     PASS ")}));
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")), text1);
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB2.TXT")),
            text2 + std::string("From the upload\r\n \0", 19));
  EXPECT_EQ(
      host.run({HostFixture::binary("pellax-host"), "check", "2"}).exitCode, 0);
}

}  // namespace
}  // namespace pellax::testing
