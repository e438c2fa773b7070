// End to end: which archiver entries open a file, by its first bytes and by
// its name's type, with the real unzip, 7z, arj, lha, gcab and clamscan: a
// container that no entry opens fails the upload, a file that is two things
// is opened as both, and an inner name is typed after its last dot.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "host_fixture.h"
#include "readme_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const std::string kZip = "archiver ZIP /usr/bin/unzip -o -qq @\n";
const std::string kLzh = "archiver LZH /usr/bin/lha -xqf @\n";
const std::string kArj = "archiver ARJ /usr/bin/arj x -y @\n";
const std::string kWim = "archiver WIM /usr/bin/7z x -y -bd @\n";
const std::string kCab = "archiver CAB /usr/bin/7z x -y -bd @\n";

class TypesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* program :
         {"/usr/bin/7z", "/usr/bin/arj", "/usr/bin/lha", "/usr/bin/gcab"}) {
      ASSERT_TRUE(haveProgram(program))
          << program << " is not installed (scripts/deps test)";
    }
  }

  // The bytes of an archive of type (as makeArchive makes it) holding one
  // member.
  std::string archive(const std::string& type, const std::string& member,
                      const std::string& content) {
    std::string made = "made/X." + type;
    EXPECT_TRUE(makeArchive(host, type, made, member, content));
    std::string bytes = readFile(host.at(made));
    fs::remove_all(host.at("made"));
    return bytes;
  }

  // Runs pellax over C:\FILES\UP\name, made of bytes, with the archiver
  // lines and further settings; the work directory is empty after it.
  RunResult runOver(const std::string& archivers, const std::string& name,
                    const std::string& bytes,
                    const std::vector<std::string>& settings = {}) {
    host.writeStandardSettings(settings);
    host.makeHost("filebase C:\\FDB\n" + archivers + "area C:\\FILES\\UP\n");
    fs::remove_all(host.at("FILES/UP"));
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    writeFile(host.at("FILES/UP/" + name), bytes);
    RunResult run = host.runPellax({"C:\\FILES\\UP\\" + name});
    EXPECT_TRUE(host.entries("WORK").empty());
    return run;
  }

  HostFixture host;
};

TEST_F(TypesTest, AContainerThatNoEntryOpensFailsUnlessUnopenedNamesIt) {
  const std::string eicar = HostFixture::eicar();
  const std::string virusWim = archive("WIM", "EICAR.COM", eicar);
  const std::string cleanWim = archive("WIM", "HELLO.TXT", "hello\r\n");
  const std::string virusCab = archive("CAB", "EICAR.COM", eicar);
  struct Case {
    const char* what;
    std::string archivers;
    std::vector<std::string> settings;
    std::string container;
    int exitCode;
    // Not checked to the end (the note): so too where the scanner reads the
    // container itself and the virus in it wins.
    bool unopened = exitCode == 120;
  };
  const Case cases[] = {
      {"no WIM entry", kZip, {}, virusWim, 120},
      {"a WIM entry without a program",
       kZip + "archiver WIM /usr/bin/7z\n",
       {},
       virusWim,
       120},
      {"UNOPENED names it: the scanner judges the file",
       kZip,
       {"UNOPENED cab wim"},
       cleanWim,
       0},
      {"UNOPENED names another type", kZip, {"UNOPENED CAB"}, cleanWim, 120},
      {"a WIM entry opens it", kZip + kWim, {}, virusWim, 121},
      {"no CAB entry: clamscan reads the cabinet",
       kZip,
       {},
       virusCab,
       121,
       true},
      {"a CAB entry opens it", kZip + kCab, {}, virusCab, 121},
  };
  for (const Case& c : cases) {
    const std::string type = c.container == virusCab ? "CAB" : "WIM";
    for (const std::string& name :
         std::vector<std::string>{"GAME.DAT", "GAME." + type, "GAME"}) {
      SCOPED_TRACE(std::string(c.what) + ", as " + name);
      RunResult run = runOver(
          c.archivers, "NEW.ZIP",
          host.zipBytes({{name, c.container}, {"README.TXT", "read me"}}),
          c.settings);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
      const std::string note =
          "PELLAX: NEW.ZIP is not checked to the end: "
          "no unpack command for " +
          type + " (at " + name + "); it fails as damaged\n";
      EXPECT_EQ(countOf(run.output, note), c.unopened ? 1u : 0u) << run.output;
      if (c.exitCode == 120) {
        EXPECT_EQ(countOf(host.log(),
                          "NEW.ZIP may be corrupted. Errorlevel "
                          "1008 returned by unpacker."),
                  1u)
            << host.log();
        EXPECT_TRUE(host.records().empty());
      }
      if (c.exitCode == 0) {
        // Scanned as a file, where the upload's unpack left it.
        EXPECT_EQ(countOf(run.output, "/" + name + ": OK\n"), 1u) << run.output;
      }
    }
  }
  // The upload itself: the same rule before anything is unpacked.
  RunResult upload = runOver(kZip, "GAME.WIM", virusWim);
  EXPECT_EQ(upload.exitCode, 120) << upload.output;
  EXPECT_EQ(countOf(upload.output,
                    "PELLAX: GAME.WIM is not checked to the end: no unpack "
                    "command for WIM (at the upload); it fails as damaged\n"),
            1u)
      << upload.output;
  EXPECT_EQ(runOver(kZip + kWim, "GAME.WIM", virusWim).exitCode, 121);
}

// A clean ZIP with an LZH after it, or in its comment: unzip brings out the
// ZIP's text, and lha, as a downloader runs it on GAME.LZH, the LZH's.
TEST_F(TypesTest, AFileThatIsTwoThingsIsOpenedByBothEntries) {
  const std::string zip = host.zipBytes({{"HELLO.TXT", "hello\r\n"}});
  const std::string lzh = lzhArchive("EICAR.COM", HostFixture::eicar());
  const std::string appended = zip + lzh;
  // The end record's comment length is its last field, 0 as zip wrote it.
  std::string commented = zip.substr(0, zip.size() - 2);
  commented += static_cast<char>(lzh.size() & 0xFF);
  commented += static_cast<char>(lzh.size() >> 8);
  commented += lzh;
  for (const auto& [what, bytes] :
       {std::pair<const char*, std::string>{"appended", appended},
        {"in the comment", commented}}) {
    SCOPED_TRACE(what);
    // Inside an upload, and as the upload itself.
    RunResult inner =
        runOver(kZip + kLzh, "NEW.ZIP", host.zipBytes({{"GAME.LZH", bytes}}));
    EXPECT_EQ(inner.exitCode, 121) << inner.output;
    RunResult upload = runOver(kZip + kLzh, "GAME.LZH", bytes);
    EXPECT_EQ(upload.exitCode, 121) << upload.output;
    // Inside, each entry unpacked it into a directory of its own. The
    // upload is unpacked by its name's entry first (lha), whose listing
    // does not read the bytes as an LZH: not checked to the end, and the
    // virus that came out wins.
    const std::string seen = "GAME.LZH~1/HELLO.TXT: OK\n";
    EXPECT_EQ(countOf(inner.output, seen), 1u) << inner.output;
    EXPECT_EQ(countOf(upload.output,
                      "PELLAX: GAME.LZH is not checked to the "
                      "end"),
              1u)
        << upload.output;
    EXPECT_EQ(countOf(inner.output, "GAME.LZH~2/"), 1u) << inner.output;
  }
}

TEST_F(TypesTest, InnerNamesAreTypedAfterTheirLastDot) {
  const std::string clean = "hello\r\n";
  const std::string cleanArj = archive("ARJ", "HELLO.TXT", clean);
  const std::string virusArj =
      archive("ARJ", "EICAR.COM", HostFixture::eicar());
  struct Case {
    std::string name;
    std::string bytes;
    int exitCode;
  };
  const Case cases[] = {
      {"NOTES.ZIP.TXT", "notes, not a ZIP\r\n", 0},
      {"INNER.ZIP_README.TXT", "unar's read-me\r\n", 0},
      {"notes.arj.txt", "lower case\r\n", 0},
      // No dot: arj looks for L3NOEXT.arj unless given a name with one.
      {"L3NOEXT", cleanArj, 0},
      {"L3NOEXT", virusArj, 121},
      {"GAME.ZIP.ARJ", cleanArj, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run =
        runOver(kZip + kArj, "NEW.ZIP", host.zipBytes({{c.name, c.bytes}}));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (c.exitCode != 0) continue;
    EXPECT_EQ(countOf(run.output, "/" + c.name + ": OK\n"), 1u) << run.output;
    // The second name given to arj is gone before the scan.
    EXPECT_EQ(countOf(run.output, "~1.ARJ: "), 0u) << run.output;
    if (c.bytes == cleanArj) {
      EXPECT_EQ(countOf(run.output, c.name + "~1/HELLO.TXT: OK\n"), 1u)
          << run.output;
    }
  }
}

TEST_F(TypesTest, AFailingInnerUnpackerIsNamedWithWhatItWasGiven) {
  std::string arj = archive("ARJ", "HELLO.TXT", std::string(4000, 'h'));
  const std::string broken = arj.substr(0, arj.size() / 2);
  struct Case {
    const char* what;
    std::string upload;
    std::string given;
  };
  const Case cases[] = {
      {"one level down", host.zipBytes({{"BAD.ARJ", broken}}), "BAD.ARJ"},
      {"two levels down",
       host.zipBytes({{"INNER.ZIP", host.zipBytes({{"BAD", broken}})}}),
       "INNER.ZIP~1/BAD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunResult run = runOver(kZip + kArj, "NEW.ZIP", c.upload);
    EXPECT_EQ(run.exitCode, 120) << run.output;
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        run.output, m,
        std::regex("PELLAX: NEW\\.ZIP damaged: errorlevel [1-9][0-9]* from "
                   "the unpacker /usr/bin/arj( \\([^)]*\\))? for " +
                   std::regex_replace(c.given, std::regex("\\."), "\\.") +
                   " as ARJ\n")))
        << run.output;
    EXPECT_EQ(countOf(run.output, "/usr/bin/unzip"), 0u) << run.output;
  }
}

}  // namespace
}  // namespace pellax::testing
