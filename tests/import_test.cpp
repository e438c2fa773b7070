// End to end: the import of an upload's description into the host's file
// database, checked byte for byte and through pellax-host.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host_fixture.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// Builds an upload with a description inside, runs pellax over it and compares the three files of
// area 1 with their earlier bytes. An import appends the description to the text file, ended by CR
// LF, a space and a NUL, and stores the text file's old size as the offset in both the header and
// the index record. The tests therefore read the text before the run and derive from it the new
// bytes and the new offset. SetUp provides the settings and a database with two records; tests
// that loop over cases rebuild that database for each case. Most successful imports are also put
// through pellax-host check.
const char kImported[] = "PASS     YES    YES      NO     PASS ";
// The DOS form of FILES/UP/NEW.ZIP below root(), the place where most tests put their archive. The
// two must stay in step.
const std::string kUpload = "C:\\FILES\\UP\\NEW.ZIP";

// The signed 32-bit little-endian value at offset.
class ImportTest : public ::testing::Test {
 protected:
  // OTHER.ZIP comes first and has a text of its own, so an import for NEW.ZIP lands behind
  // existing text and an offset written to the wrong record would show.
  void SetUp() override {
    host.writeStandardSettings();
    // NEW.ZIP is record 1 of the header and the index.
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 NEW.ZIP\n");
  }

  // This and the two readers below read the file again at each call, so a test must keep a copy
  // from before the run to compare with.
  std::string text() const { return readFile(host.at("FDB/TXT/FDB1.TXT")); }
  std::string header() const { return readFile(host.at("FDB/HDR/FDB1.HDR")); }
  std::string index() const { return readFile(host.at("FDB/IDX/FDB1.IDX")); }
  // NEW.ZIP's descriptionOffset in the header and in the index.
  int32_t headerOffset() const { return int32At(header(), 194 + 170); }
  // Record 0 is skipped in both files, which puts the fields at byte 364 of the header and byte 78
  // of the index. A value of -1 means that the record has no description.
  int32_t indexOffset() const { return int32At(index(), 41 + 37); }

  // Lets the host tool judge the database as a whole, beyond the bytes a test compares itself.
  void expectSoundDatabase() {
    RunResult check =
        host.run({HostFixture::binary("pellax-host"), "check", "1"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
  }

  HostFixture host;
};

TEST_F(ImportTest, DescriptionShowsInTheHostsFileReport) {
  // The last line has no CR LF in the archive, and the report must still show it as a full line.
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "Great tool\r\nVersion 2"},
                                    {"PROG.EXE", "program"}});
  RunResult run = host.runPellax({kUpload, "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(
      run.output.find("Importing FILE_ID.DIZ into file database for NEW.ZIP"),
      std::string::npos)
      << run.output;
  // Comparing the whole vector also proves that the run logged one record line and no more.
  // kImported differs from kCleanFileCells in its third cell, YES in place of NO.
  EXPECT_EQ(host.records(),
            std::vector<std::string>{recordCells(1, "NEW.ZIP", kImported)});
  RunResult files =
      host.run({HostFixture::binary("pellax-host"), "files", "1"});
  ASSERT_EQ(files.exitCode, 0) << files.output;
  // Offset 24 is the length of OTHER.ZIP's stored text: 20 characters, CR LF, a space and a NUL.
  EXPECT_NE(files.output.find("record 1: NEW.ZIP offset 24\n"
                              "  | Great tool\n"
                              "  | Version 2\n"),
            std::string::npos)
      << files.output;
  expectSoundDatabase();
}

TEST_F(ImportTest, ThreeLinesAfterAThousandBytesByteForByte) {
  // Pad the text file to 1000 bytes behind OTHER.ZIP's description.
  std::string before = text();
  // The subtraction below is unsigned. With more than 1000 bytes it would wrap to a huge count, so
  // the size is checked first.
  ASSERT_LT(before.size(), 1000u);
  before += std::string(1000 - before.size(), 'x');
  writeFile(host.at("FDB/TXT/FDB1.TXT"), before);
  std::string headerBefore = header();
  std::string indexBefore = index();
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "A\r\nB\r\nC\r\n"}});

  RunResult run = host.runPellax({kUpload, "DIZ"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  // The length 11 is given because the literal holds a NUL, where a plain conversion would stop.
  // It covers three lines of 3 bytes, the space and the NUL.
  EXPECT_EQ(text(), before + std::string("A\r\nB\r\nC\r\n \0", 11));
  // Only the two offsets changed, both to 1000 (E8 03 00 00).
  std::string headerAfter = headerBefore;
  // The explicit 4 keeps the two zero bytes of the offset; without it the string would end after
  // E8 03 and the record would shrink.
  headerAfter.replace(194 + 170, 4, std::string("\xE8\x03\x00\x00", 4));
  std::string indexAfter = indexBefore;
  indexAfter.replace(41 + 37, 4, std::string("\xE8\x03\x00\x00", 4));
  // Whole files are compared, so a change to OTHER.ZIP's record or to another field of NEW.ZIP's
  // would fail as well.
  EXPECT_EQ(header(), headerAfter);
  EXPECT_EQ(index(), indexAfter);
  expectSoundDatabase();
}

TEST_F(ImportTest, EachExactDizArgumentImportsOnce) {
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "Line\r\n"}});
  // What one import adds: 4 letters, CR LF, a space and the NUL, 8 bytes in all.
  const std::string copy("Line\r\n \0", 8);
  struct Case {
    std::vector<std::string> args;
    int copies;
  };
  // Only DIZ and diz count; mixed case and a leading slash are ignored without an error. Each
  // matching argument after the upload imports again, so two of them leave two copies.
  const Case cases[] = {
      {{kUpload, "DIZ"}, 1},        {{kUpload, "diz"}, 1},
      {{kUpload, "DIZ", "DIZ"}, 2}, {{kUpload, "DIZ", "diz"}, 2},
      {{kUpload, "Diz"}, 0},        {{kUpload, "/DIZ"}, 0},
      {{kUpload, "DIZ", "Diz"}, 1},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) trace += arg + " ";
    SCOPED_TRACE(trace);
    // Starts each case from a record without a description. Otherwise the cases that expect -1
    // would see the offset of an earlier import.
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 NEW.ZIP\n");
    // The log is removed so that records() returns this run's line alone.
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    std::string before = text();
    RunResult run = host.runPellax(c.args);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::string expected = before;
    for (int i = 0; i < c.copies; ++i) expected += copy;
    EXPECT_EQ(text(), expected);
    // The records point at the last copy, or still at no description.
    int32_t offset = c.copies == 0
                         ? -1
                         : static_cast<int32_t>(before.size() +
                                                (c.copies - 1) * copy.size());
    // With 24 bytes before the run and two copies, the offset is 24 + 1 * 8 = 32, the start of the
    // second copy.
    EXPECT_EQ(headerOffset(), offset);
    EXPECT_EQ(indexOffset(), offset);
    // One line for each run, however many copies were imported: two imports still give a single
    // record.
    EXPECT_EQ(host.records(),
              std::vector<std::string>{recordCells(
                  1, "NEW.ZIP", c.copies ? kImported : kCleanFileCells)});
    expectSoundDatabase();
  }
}

TEST_F(ImportTest, FirstArgumentDizNamesTheUploadNotTheSwitch) {
  // An area at the root and an archiver for names without an extension,
  // so that an upload named DIZ is unpacked and its description found.
  host.makeHost(
      "filebase C:\\FDB\narchiver - /usr/bin/unzip -o -qq @\narea C:\n"
      "file 1 OTHER.ZIP Uploaded by a caller\nfile 1 DIZ\n");
  // zip adds .zip to an archive name without an extension, so the archive is made under another
  // name and renamed to DIZ afterwards.
  host.makeZip("STAGING.ZIP", {{"FILE_ID.DIZ", "Named DIZ\r\n"}});
  fs::rename(host.at("STAGING.ZIP"), host.at("DIZ"));
  std::string before = text();
  // Without a second argument nothing may be imported, although the archive holds a description
  // and the upload's own name reads like the switch.
  RunResult alone = host.runPellax({"C:\\DIZ"});
  ASSERT_EQ(alone.exitCode, 0) << alone.output;
  EXPECT_EQ(text(), before);
  RunResult withSwitch = host.runPellax({"C:\\DIZ", "DIZ"});
  ASSERT_EQ(withSwitch.exitCode, 0) << withSwitch.output;
  // 13 bytes: the 9 characters of the line, CR LF, the space and the NUL.
  EXPECT_EQ(text(), before + std::string("Named DIZ\r\n \0", 13));
  // The log is kept between the two runs, so it holds both lines in order: first without an
  // import, then with one.
  EXPECT_EQ(host.records(),
            (std::vector<std::string>{recordCells(1, "DIZ", kCleanFileCells),
                                      recordCells(1, "DIZ", kImported)}));
}

TEST_F(ImportTest, WhichDescriptionFileIsTaken) {
  // Lies outside the archive's staging directory. Its words must not reach the text file, even
  // though links in two of the cases point to it.
  writeFile(host.at("OUTSIDE/SECRET.TXT"), "top secret\r\n");
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool linkedDiz;        // FILE_ID.DIZ a link to OUTSIDE/SECRET.TXT
    std::string appended;  // "" none
  };
  // The order of preference is FILE_ID.DIZ, DESC.SDN, DESC.SDI. A FILE_ID.DIZ that is a link
  // counts as absent, so the next name gets its turn, and without one nothing is imported.
  const Case cases[] = {
      {"FILE_ID.DIZ first",
       {{"FILE_ID.DIZ", "diz"}, {"DESC.SDN", "sdn"}, {"DESC.SDI", "sdi"}},
       false,
       "diz"},
      {"DESC.SDN without FILE_ID.DIZ",
       {{"DESC.SDN", "sdn"}, {"DESC.SDI", "sdi"}},
       false,
       "sdn"},
      {"DESC.SDI last", {{"DESC.SDI", "sdi"}}, false, "sdi"},
      {"FILE_ID.DIZ a link", {{"README.TXT", "r"}}, true, ""},
      {"a link passed over for DESC.SDN", {{"DESC.SDN", "sdn"}}, true, "sdn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 NEW.ZIP\n");
    // A FILE_ID.DIZ left from an earlier case would make create_symlink throw, since the name
    // would already be taken.
    fs::remove_all(host.at("staging"));
    // zip updates an archive that already exists and keeps its other entries, so an earlier
    // FILE_ID.DIZ could otherwise survive into a case meant to lack one.
    fs::remove_all(host.at("FILES/UP"));
    std::vector<std::string> names;
    for (const auto& [name, content] : c.files) {
      writeFile(host.at("staging/" + name), content);
      names.push_back(name);
    }
    if (c.linkedDiz) {
      // The target is an absolute path, so the link would still lead to the secret after unpacking
      // into the work directory.
      fs::create_symlink(host.at("OUTSIDE/SECRET.TXT"),
                         host.at("staging/FILE_ID.DIZ"));
      names.push_back("FILE_ID.DIZ");
    }
    host.makeZipOf("FILES/UP/NEW.ZIP", "staging", names);
    std::string before = text();
    RunResult run = host.runPellax({kUpload, "DIZ"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The contents have no line end of their own and the import supplies it: "sdn" becomes 3 + 4 =
    // 7 bytes. The explicit 4 keeps the closing NUL.
    EXPECT_EQ(text(), c.appended.empty()
                          ? before
                          : before + c.appended + std::string("\r\n \0", 4));
    EXPECT_EQ(text().find("top secret"), std::string::npos);
    EXPECT_EQ(headerOffset(),
              c.appended.empty() ? -1 : static_cast<int32_t>(before.size()));
    expectSoundDatabase();
  }
}

TEST_F(ImportTest, MissingDatabaseFileEndsTheRunAndChangesNothing) {
  host.makeZip("FILES/UP/NEW.ZIP", {{"FILE_ID.DIZ", "Line\r\n"}});
  for (const char* missing : {"FDB/HDR/FDB1.HDR", "FDB/IDX/FDB1.IDX"}) {
    SCOPED_TRACE(missing);
    host.makeStandardHost({"C:\\FILES\\UP"},
                          "file 1 OTHER.ZIP Uploaded by a caller\n"
                          "file 1 NEW.ZIP\n");
    fs::remove(host.at(missing));
    std::string textBefore = text();
    // The header may be the file just removed. An empty string marks that case and skips the
    // comparison further down.
    std::string headerBefore =
        pathExists(host.at("FDB/HDR/FDB1.HDR")) ? header() : "";
    RunResult run = host.runPellax({kUpload, "DIZ"});
    // Either code is accepted; what matters is that the run reports the failure and does not end
    // with 0.
    EXPECT_TRUE(run.exitCode == 2 || run.exitCode == 3)
        << run.exitCode << " " << run.output;
    // The text must be unchanged whichever file is absent, so no description may be left behind
    // that the records do not point at.
    EXPECT_EQ(text(), textBefore);
    if (!headerBefore.empty()) {
      EXPECT_EQ(header(), headerBefore);
    }
    // The log is not cleared between the two cases, so this holds only if neither run wrote a
    // record line.
    EXPECT_TRUE(host.records().empty());
    // The upload's unpacked files must be gone from the work directory even though the run ended
    // early.
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

}  // namespace
}  // namespace pellax::testing
