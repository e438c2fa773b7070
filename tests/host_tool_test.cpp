// End to end: pellax-host as a sysop uses it on a live host: make names what
// it wrote and keeps out of a drive's root unless told; reset undoes an
// import so that the database is sound and the next import works; an area
// number past 65535 is refused, never cut down to another area.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Runs the built pellax-host as a separate process over a sample tree and judges it by exit code,
// combined output and the files it leaves. GoogleTest builds a new object for each test, so each
// starts from its own tree and what one test damages does not reach the next. A test first lays
// out a host, with pellax-host make itself or through makeStandardHost, then calls the tool's
// other verbs on area 1 or on numbers that must be refused. In the reset test pellax does the
// importing, and pellax-host shows, undoes and checks the result. Across these tests exit 0 is
// success, 1 a problem or an unknown name, and 2 a refused command or a file that cannot be
// opened.
class HostToolTest : public ::testing::Test {
 protected:
  // Puts the program's path in front of args as argv[0]. Entries in env go to the run with the
  // tree's own environment, which is how a test replaces RA.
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
  // The tool reports both the DOS path and the native one, so RA\config.ra must appear as
  // C:\RA\config.ra followed by its path below root() in brackets.
  for (std::string file :
       {"RA\\config.ra", "RA\\files.ra", "FDB\\HDR\\FDB1.HDR",
        "FDB\\IDX\\FDB1.IDX", "FDB\\TXT\\FDB1.TXT"}) {
    // host.at() takes native relative paths, so the backslashes become slashes: RA\config.ra turns
    // into RA/config.ra.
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
    // Removed before each run so that the existence check below speaks of this run alone. Where
    // the file is already absent, fs::remove just returns false.
    fs::remove(host.at("config.ra"));
    std::vector<std::string> args = {"make", host.at("host.txt")};
    if (c.rootOk) args.push_back("--root-ok");
    RunResult run = hostTool(args, {{"RA", c.ra}});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    // config.ra appears directly in the root exactly when the run exits 0, so a refusal that had
    // already written it would fail here.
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
  // Fatal on purpose: if the import had not shown up here, the later check that the words are gone
  // would pass without proving anything.
  ASSERT_NE(hostTool({"files", "1"}).output.find("First words"),
            std::string::npos);
  // Taken after the import, so it includes the imported description. Reset is compared against
  // this state, not the one before the import.
  const std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));

  // The name is given in lower case while the record holds NEW.ZIP, so this also covers matching
  // without regard to case.
  RunResult reset = hostTool({"reset", "1", "new.zip"});
  EXPECT_EQ(reset.exitCode, 0) << reset.output;
  EXPECT_NE(reset.output.find("NEW.ZIP of area 1: description reset to none"),
            std::string::npos)
      << reset.output;
  // Reset detaches the record and leaves the text file as it is, byte for byte. The words stay in
  // the file, but the listing no longer reaches them.
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")), text);
  EXPECT_EQ(hostTool({"files", "1"}).output.find("First words"),
            std::string::npos);
  // The check must accept text that no record points at any more, which is the state reset leaves
  // behind.
  RunResult check = hostTool({"check", "1"});
  EXPECT_EQ(check.exitCode, 0) << check.output;

  // Once more: nothing to reset. An unknown name: exit 1.
  RunResult again = hostTool({"reset", "1", "NEW.ZIP"});
  // Resetting a record without a description counts as success, so the command can be repeated
  // without harm.
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_NE(again.output.find("has no description"), std::string::npos)
      << again.output;
  RunResult unknown = hostTool({"reset", "1", "NOPE.ZIP"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_NE(unknown.output.find("NOPE.ZIP has no record in area 1"),
            std::string::npos)
      << unknown.output;

  // Different words from the first archive, so that finding them proves a second import and not a
  // return to the text still lying in the file.
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "Second words\r\n"}});
  ASSERT_EQ(host.runPellax({"C:\\FILES\\UP\\NEW.ZIP", "DIZ"}).exitCode, 0);
  RunResult files = hostTool({"files", "1"});
  EXPECT_NE(files.output.find("Second words"), std::string::npos)
      << files.output;
  EXPECT_EQ(hostTool({"check", "1"}).exitCode, 0);
}

// A header or an index that lost records while the other stayed whole is
// a problem, never "no problems found": emptied, cut inside a record, cut
// to fewer records.
TEST_F(HostToolTest, CheckFindsRecordsLostFromTheHeaderOrTheIndex) {
  host.makeStandardHost({"C:\\FILES\\UP"},
                        "file 1 A.ZIP\nfile 1 B.ZIP\nfile 1 C.ZIP\n"
                        "file 1 D.ZIP\n");
  const std::string header = readFile(host.at("FDB/HDR/FDB1.HDR"));
  const std::string index = readFile(host.at("FDB/IDX/FDB1.IDX"));
  // The cuts below count on these sizes: four header records of 194 bytes make 776, four index
  // records of 41 make 164. If a record size changed, the cuts would fall in the wrong places, so
  // the test stops here.
  ASSERT_EQ(header.size(), 4u * 194);
  ASSERT_EQ(index.size(), 4u * 41);
  RunResult whole = hostTool({"check", "1"});
  EXPECT_EQ(whole.exitCode, 0) << whole.output;
  // An exact match on the undamaged files, so that a problem reported below comes from the cut and
  // not from the starting state.
  EXPECT_EQ(whole.output, "FDB1: no problems found\n");

  const std::string counts =
      "C:\\FDB\\HDR\\FDB1.HDR holds %H whole records, C:\\FDB\\IDX\\FDB1.IDX "
      "%I: records are lost from the %F\n";
  // Fills the three two-character placeholders. countsLine(2, 4, "header") gives a line with 2
  // whole records for the header, 4 for the index, and the header named as the file that lost
  // some.
  auto countsLine = [&](int h, int i, const std::string& from) {
    std::string line = counts;
    line.replace(line.find("%H"), 2, std::to_string(h));
    line.replace(line.find("%I"), 2, std::to_string(i));
    line.replace(line.find("%F"), 2, from);
    return line;
  };
  struct Case {
    const char* what;
    std::string header, index;
    std::string problem;  // one line the output must hold
  };
  // Only whole records count. A header of 3 * 194 + 7 = 589 bytes holds 3 and a remainder of 7
  // bytes; an index of 41 + 1 = 42 bytes holds 1 and a remainder of one byte.
  const Case cases[] = {
      {"header emptied", "", index, countsLine(0, 4, "header")},
      {"header cut to 2 of 4", header.substr(0, 2 * 194), index,
       countsLine(2, 4, "header")},
      {"header cut inside a record", header.substr(0, 3 * 194 + 7), index,
       countsLine(3, 4, "header")},
      {"index emptied", header, "", countsLine(4, 0, "index")},
      {"index cut to 2 of 4", header, index.substr(0, 2 * 41),
       countsLine(4, 2, "index")},
      {"index cut inside a record", header, index.substr(0, 41 + 1),
       countsLine(4, 1, "index")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are written in each case, the undamaged one too, so the damage of the previous
    // case is gone before the check runs.
    writeFile(host.at("FDB/HDR/FDB1.HDR"), c.header);
    writeFile(host.at("FDB/IDX/FDB1.IDX"), c.index);
    RunResult check = hostTool({"check", "1"});
    EXPECT_EQ(check.exitCode, 1) << check.output;
    // Searched for, not compared whole, because the check may report further problems for the same
    // damage.
    EXPECT_NE(check.output.find(c.problem), std::string::npos) << check.output;
    EXPECT_EQ(check.output.find("no problems found"), std::string::npos);
  }
}

TEST_F(HostToolTest, AreaNumbersOutsideOneTo65535AreRefused) {
  // Area 1 is the only one, and it exists. A number wrongly cut down to 1 would therefore find a
  // real area and miss the expected refusal.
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
    // Cut to 16 bits, 65537 would become 1; 4294967297, which is 2^32 + 1, would become 1 in 32
    // bits as well. Numbers like these get a message that repeats them in full. The long row of
    // nines does not fit even 64 bits and gets the general message, as do zero, a negative number
    // and trailing letters.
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
      // The whole output is compared, so nothing may be printed besides the refusal.
      EXPECT_EQ(run.output, c.output);
    }
  }

  // The last area is looked for under its own number.
  RunResult files =
      host.run({HostFixture::binary("pellax-host"), "files", "65535"});
  EXPECT_EQ(files.exitCode, 2) << files.output;
  // Only the start is fixed. The 65535 in the file name is what shows that the number arrived
  // uncut.
  EXPECT_TRUE(files.output.starts_with(
      "PELLAX: error 2 (file not found) opening C:\\FDB\\HDR\\FDB65535.HDR"))
      << files.output;
  // The check names an area that files.ra does not hold as such, where it
  // listed its three files as missing.
  RunResult check =
      host.run({HostFixture::binary("pellax-host"), "check", "65535"});
  // 65535 is a valid number, so this is a finding of the check with exit 1, not a usage error with
  // exit 2.
  EXPECT_EQ(check.exitCode, 1) << check.output;
  EXPECT_EQ(check.output, "area 65535 does not exist: files.ra holds 1 area\n");
  // reset takes its area number by the same rule.
  RunResult reset =
      host.run({HostFixture::binary("pellax-host"), "reset", "0", "A.ZIP"});
  // The area is refused before A.ZIP matters: an unknown file in a valid area would give exit 1
  // instead.
  EXPECT_EQ(reset.exitCode, 2) << reset.output;
  EXPECT_EQ(reset.output,
            "pellax-host: reset takes an area number (1 to 65535) and a file "
            "name" +
                usage);
}

}  // namespace
}  // namespace pellax::testing
