/*
 * Runs importDescription against a small file base and compares the bytes of the three database
 * files, the console lines and the exit code with what is expected. A test writes the database and
 * a description, takes a snapshot where the old state matters, runs the import, and builds the
 * expected bytes from the same inputs. ImportFixture carries this path for the in-memory and the
 * on-disk database alike. Tests that need a failing open, write, lock or sync put a FaultEnv of
 * their own over the same database, which leaves the fixture's env_ without faults. The last test
 * calls the record search directly on bytes.
 */
#include "filebase/description_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "testing/fault_env.h"
#include "testing/run_checks.h"
#include "testing/test_database.h"

namespace pellax {
namespace {

using H = FileHeaderRecord;
using I = FileIndexRecord;

// B.ZIP, the upload of the default run, is record 1 with a neighbour on each side, so a write to
// the wrong record shows up in the comparison.
const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP", "C.ZIP"};
// Its size is the offset S of the first description appended, hence the 1000 in the expected
// records. It must not be empty, because an import leaves an empty text file alone.
const std::string kText(1000, 'T');

// Database supplies the file helpers, the paths and posixEnv_. It is a template parameter, so its
// members are reached through this-> or Database::; a bare name would not be looked up in the
// base.
template <typename Database>
class ImportFixture : public Database {
 protected:
  // The base class is built before the members, so posixEnv_ is there to be wrapped by the time
  // env_ is made.
  ImportFixture() : env_(*this->posixEnv_) {}

  // Tests that loop over cases call this again for each one, so that every case starts from a text
  // of 1000 bytes and from records no earlier import has touched.
  void writeStandardDatabase() {
    this->writeDatabase(headerBytes(kNames), indexBytes(kNames), kText);
  }

  // The first argument is never taken as a request, so the default needs "X.ZIP" in front of
  // "DIZ". The name searched for in the records is logName, not that argument.
  bool run(std::vector<std::string> args = {"X.ZIP", "DIZ"},
           std::string_view logName = "B.ZIP") {
    return runIn(env_, std::move(args), logName);
  }

  // Takes the Env as a parameter so that a test can pass one with faults set; the database
  // underneath stays the same.
  bool runIn(Env& env, std::vector<std::string> args = {"X.ZIP", "DIZ"},
             std::string_view logName = "B.ZIP") {
    return importDescription(env, CommandLine(std::move(args)), logName,
                             Database::kBase, Database::kName, Database::kWork);
  }

  // The run's RunEnd exit code, or -1 when it did not end.
  int runEnd(std::vector<std::string> args = {"X.ZIP", "DIZ"}) {
    return runEndIn(env_, std::move(args));
  }

  // The bool of runIn is dropped here: a run that was expected to end but returned shows as -1.
  int runEndIn(Env& env, std::vector<std::string> args = {"X.ZIP", "DIZ"}) {
    return testing::endCode([&] { runIn(env, std::move(args)); });
  }

  // Collects console lines across runs, so a test with several cases clears them before it checks
  // them.
  testing::FaultEnv env_;
};

// The import reads and writes the three files' bytes and the description's:
// the database is in memory, and another holder of the text file's lock is
// played by the test through the system's lock hook.
using ImportTest = ImportFixture<MemoryDatabaseTest>;
// What only the real disk shows: a link planted as the description.
using ImportOnDiskTest = ImportFixture<DatabaseTest>;

TEST_F(ImportTest, WorkedExampleAppendsAndPointsBothRecordsAtTheText) {
  writeStandardDatabase();
  writeFile(workPath("FILE_ID.DIZ"), "A\r\nB\r\nC");

  EXPECT_TRUE(run());

  Snapshot after = snapshot();
  // The length 11 is given because the text ends in a NUL, at which a plain literal would stop:
  // three lines of 3 bytes each, then 0x20 0x00. The last line, C, had no line end and still gets
  // CR LF.
  EXPECT_EQ(after.text, kText + std::string("A\r\nB\r\nC\r\n \0", 11));
  // Every byte but the four of record 1's offset is as it was.
  EXPECT_EQ(after.header, withOffset(headerBytes(kNames), H::kSize,
                                     H::kDescriptionOffset, 1, 1000));
  EXPECT_EQ(after.index, withOffset(indexBytes(kNames), I::kSize,
                                    I::kDescriptionOffset, 1, 1000));
  EXPECT_EQ(env_.consoleLines(),
            std::vector<std::string>{
                "Importing FILE_ID.DIZ into file database for B.ZIP"});
}

TEST_F(ImportTest, FindsTheRecordWhereverItLies) {
  struct Case {
    std::vector<std::string> header, index;
    uint64_t headerHit, indexHit;
  };
  // The header and the index are searched separately, so their hits may differ: in the second case
  // header record 2 and index record 0 both get the offset. Where a name occurs twice, the first
  // record is taken and the second keeps its bytes.
  const std::vector<Case> cases = {
      {{"B.ZIP"}, {"B.ZIP"}, 0, 0},
      {{"A.ZIP", "C.ZIP", "B.ZIP"}, {"B.ZIP", "A.ZIP", "C.ZIP"}, 2, 0},
      {{"B.ZIP", "B.ZIP"}, {"A.ZIP", "B.ZIP", "B.ZIP"}, 0, 1},
      // Same bytes behind a different length byte are another name.
      {{"B.ZIPX", "B.ZIP"}, {"B.Z", "B.ZIP"}, 1, 1},
  };
  for (const Case& c : cases) {
    // Gives each case a number of its own in a failure message: 10, 32, 20 and 21.
    SCOPED_TRACE(c.header.size() * 10 + c.headerHit);
    writeDatabase(headerBytes(c.header), indexBytes(c.index), kText);
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    EXPECT_TRUE(run());
    Snapshot after = snapshot();
    EXPECT_EQ(after.header,
              withOffset(headerBytes(c.header), H::kSize, H::kDescriptionOffset,
                         c.headerHit, 1000));
    EXPECT_EQ(after.index, withOffset(indexBytes(c.index), I::kSize,
                                      I::kDescriptionOffset, c.indexHit, 1000));
  }
}

TEST_F(ImportTest, LargeDatabaseFindsTheLastRecord) {
  // More records than one read block holds, the match in the last one.
  std::vector<std::string> names;
  // With B.ZIP behind these 2500 names, its record number is 2500. The header file is then 2501 *
  // 194 = 485194 bytes and the index file 2501 * 41 = 102541, so a record number counted per block
  // instead of over the whole file would give a wrong hit.
  for (int i = 0; i < 2500; ++i) names.push_back("F" + std::to_string(i));
  names.push_back("B.ZIP");
  writeDatabase(headerBytes(names), indexBytes(names), kText);
  writeFile(workPath("FILE_ID.DIZ"), "A");
  EXPECT_TRUE(run());
  Snapshot after = snapshot();
  EXPECT_EQ(after.header, withOffset(headerBytes(names), H::kSize,
                                     H::kDescriptionOffset, 2500, 1000));
  EXPECT_EQ(after.index, withOffset(indexBytes(names), I::kSize,
                                    I::kDescriptionOffset, 2500, 1000));
}

TEST_F(ImportTest, CandidateOrder) {
  struct Case {
    std::vector<std::string> present;  // a trailing "/" makes a directory
    std::string imported;              // "" for no import
  };
  // A directory with a candidate's name is passed over, not an error: with "FILE_ID.DIZ/" and
  // DESC.SDI the import goes on to the latter.
  const std::vector<Case> cases = {
      {{"DESC.SDN", "DESC.SDI"}, "DESC.SDN"},
      {{"FILE_ID.DIZ", "DESC.SDN"}, "FILE_ID.DIZ"},
      {{"DESC.SDI"}, "DESC.SDI"},
      {{"FILE_ID.DIZ/", "DESC.SDI"}, "DESC.SDI"},
      {{"FILE_ID.DIZ/"}, ""},
      {{"README.TXT"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imported);
    // The work directory is made anew, or a candidate left by the case before could win over the
    // one under test.
    removeTree(root() + "/WORK");
    makeDirectories(root() + "/WORK");
    for (const std::string& name : c.present) {
      if (name.back() == '/') {
        makeDirectories(workPath(name));
      } else {
        // The file holds its own name, so the appended text tells which candidate was taken.
        writeFile(workPath(name), name);
      }
    }
    writeStandardDatabase();
    Snapshot before = snapshot();
    env_.clearConsoleLines();

    bool imported = run();

    if (c.imported.empty()) {
      EXPECT_FALSE(imported);
      EXPECT_EQ(snapshot(), before);
      EXPECT_TRUE(env_.consoleLines().empty());
    } else {
      EXPECT_TRUE(imported);
      EXPECT_EQ(snapshot().text,
                kText + c.imported + std::string("\r\n \0", 4));
    }
  }
}

TEST_F(ImportOnDiskTest, DescriptionThatIsALinkIsNeverFollowed) {
  testing::writeFile(tmp_.at("SECRET.TXT"), "secret");
  // An assertion that stops the test: without the link there would be no description at all, and
  // the first run would give false for the wrong reason.
  ASSERT_EQ(
      symlink(tmp_.at("SECRET.TXT").c_str(), workPath("FILE_ID.DIZ").c_str()),
      0);
  writeStandardDatabase();
  Snapshot before = snapshot();
  EXPECT_FALSE(run());
  EXPECT_EQ(snapshot(), before);

  // With the link still in place, a real file further down the order is imported, so a link is
  // passed over like a missing file and does not end the search.
  testing::writeFile(workPath("DESC.SDN"), "sdn");
  EXPECT_TRUE(run());
  EXPECT_EQ(snapshot().text, kText + std::string("sdn\r\n \0", 7));
}

TEST_F(ImportTest, ArgumentsThatStartAnImport) {
  struct Case {
    std::vector<std::string> args;
    int copies;
  };
  // Each matching argument runs an import of its own, so two of them append the same description
  // twice. A first argument "DIZ" does not count, and neither does mixed case, a leading slash or
  // a trailing blank.
  const std::vector<Case> cases = {
      {{"X.ZIP", "DIZ"}, 1},
      {{"X.ZIP", "diz"}, 1},
      {{"AREA", "3", "DIZ"}, 1},
      {{"X.ZIP", "DIZ", "DIZ"}, 2},
      {{"X.ZIP", "DIZ", "NOSCAN", "diz"}, 2},
      {{"X.ZIP", "Diz"}, 0},
      {{"X.ZIP", "/DIZ"}, 0},
      {{"X.ZIP", "DIZ "}, 0},
      {{"DIZ"}, 0},
      {{"DIZ", "CMT"}, 0},
      {{}, 0},
  };
  const std::string copy("AB\r\n \0", 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.size() * 10 + c.copies);
    writeStandardDatabase();
    writeFile(workPath("FILE_ID.DIZ"), "AB");
    Snapshot before = snapshot();
    env_.clearConsoleLines();

    bool imported = run(c.args);

    EXPECT_EQ(imported, c.copies > 0);
    EXPECT_EQ(env_.consoleLines().size(), static_cast<size_t>(c.copies));
    // Must come before the offset is worked out below, which supposes at least one copy.
    if (c.copies == 0) {
      EXPECT_EQ(snapshot(), before);
      continue;
    }
    std::string text = kText;
    for (int i = 0; i < c.copies; ++i) text += copy;
    // Both records end up pointing at the last copy. With two copies of 6 bytes that is 1000 + 1 *
    // 6 = 1006; the first copy stays in the text file with no record pointing at it.
    int32_t last =
        static_cast<int32_t>(kText.size() + (c.copies - 1) * copy.size());
    Snapshot after = snapshot();
    EXPECT_EQ(after.text, text);
    EXPECT_EQ(after.header, withOffset(headerBytes(kNames), H::kSize,
                                       H::kDescriptionOffset, 1, last));
    EXPECT_EQ(after.index, withOffset(indexBytes(kNames), I::kSize,
                                      I::kDescriptionOffset, 1, last));
  }
}

TEST_F(ImportTest, DescriptionLines) {
  // The first two lines are 300 characters together but below 255 each, so nothing may be cut: the
  // count has to start again after a bare LF.
  const std::string longLine =
      std::string(200, 'x') + "\n" + std::string(100, 'y') + "\nrest";
  // More lines than an import takes: the first 100 go in.
  std::string big;
  std::string bigAppended;
  // The first 100 lines come to 10 * 98 + 90 * 99 = 9890 bytes, far below 64 KiB, so the bound on
  // lines is the one that takes effect although the whole file is also longer than 64 KiB.
  for (int i = 0; i < 3000; ++i) {
    std::string line = "line " + std::to_string(i) + std::string(90, '.');
    big += line + "\r\n";
    if (i < 100) bigAppended += line + "\r\n";
  }
  struct Case {
    std::string description;
    std::string appended;
  };
  // An empty description is still an import: it appends the closing 0x20 0x00 and both records
  // point there. CR, LF and CR LF each end one line. A line of 300 characters loses its last 45,
  // and the next line is whole. Ctrl-Z (0x1a) ends the description, even in the middle of a line.
  // The literals are split after \x1a because a hex escape takes in every hex digit that follows,
  // and A and C are such digits.
  const std::vector<Case> cases = {
      {"", std::string(" \0", 2)},
      {"A\r\nB\r\n", std::string("A\r\nB\r\n \0", 8)},
      {"A\rB", std::string("A\r\nB\r\n \0", 8)},
      {"\r\n\r\n", std::string("\r\n\r\n \0", 6)},
      // Lines made on Linux end at LF; the text file gets CR LF.
      {"A\nB\n", std::string("A\r\nB\r\n \0", 8)},
      {longLine, std::string(200, 'x') + "\r\n" + std::string(100, 'y') +
                     "\r\nrest" + std::string("\r\n \0", 4)},
      {std::string(300, 'z') + "\rnext",
       std::string(255, 'z') + std::string("\r\nnext\r\n \0", 10)},
      {"A\r\nB\x1a"
       "C\r\nD\r\n",
       std::string("A\r\nB\r\n \0", 8)},
      {"\x1a"
       "A\r\n",
       std::string(" \0", 2)},
      {big, bigAppended + std::string(" \0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description.substr(0, 20));
    writeStandardDatabase();
    writeFile(workPath("FILE_ID.DIZ"), c.description);
    EXPECT_TRUE(run());
    Snapshot after = snapshot();
    EXPECT_EQ(after.text, kText + c.appended);
    EXPECT_EQ(after.header, withOffset(headerBytes(kNames), H::kSize,
                                       H::kDescriptionOffset, 1, 1000));
  }
}

TEST_F(ImportTest, ADescriptionIsBoundedAndTheConsoleSaysSo) {
  auto times = [](std::string_view text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  // Lines from up to but not including to, so numbered(0, 100, ...) gives L0 to L99, which is 100
  // lines.
  auto numbered = [](int from, int to, std::string_view end) {
    std::string text;
    for (int i = from; i < to; ++i)
      text += "L" + std::to_string(i) + std::string(end);
    return text;
  };
  const std::string kImporting =
      "Importing FILE_ID.DIZ into file database for B.ZIP";
  const std::string kLines =
      "PELLAX: FILE_ID.DIZ of B.ZIP has more than 100 lines; the first 100 "
      "were imported, the rest dropped";
  const std::string kBytes =
      "PELLAX: FILE_ID.DIZ of B.ZIP is longer than 64 KiB; its first 64 KiB "
      "were imported, the rest dropped";
  struct Case {
    std::string name;
    std::string description;
    std::string appended;  // without the closing 0x20 0x00
    std::vector<std::string> console;
  };
  const std::vector<Case> cases = {
      {"exactly 100 lines",
       numbered(0, 100, "\r\n"),
       numbered(0, 100, "\r\n"),
       {kImporting}},
      {"100 lines without a last line end",
       numbered(0, 99, "\n") + "L99",
       numbered(0, 100, "\r\n"),
       {kImporting}},
      {"150 lines made on Linux",
       numbered(0, 150, "\n"),
       numbered(0, 100, "\r\n"),
       {kImporting, kLines}},
      {"bare CRs: empty lines",
       std::string(1 << 20, '\r'),
       times("\r\n", 100),
       {kImporting, kLines}},
      {"one line longer than 64 KiB",
       std::string(100 * 1024, 'x'),
       std::string(255, 'x') + "\r\n",
       {kImporting, kBytes}},
      {"a line cut at 64 KiB is the last",
       numbered(0, 10, "\r\n") + std::string(70 * 1024, 'y') + "\r\nNEXT\r\n",
       numbered(0, 10, "\r\n") + std::string(255, 'y') + "\r\n",
       {kImporting, kBytes}},
      {"what follows a Ctrl-Z is no part of it",
       numbered(0, 10, "\r\n") + "\x1a" + std::string(100 * 1024, 'z'),
       numbered(0, 10, "\r\n"),
       {kImporting}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeStandardDatabase();
    env_.clearConsoleLines();
    writeFile(workPath("FILE_ID.DIZ"), c.description);
    EXPECT_TRUE(run());
    EXPECT_EQ(snapshot().text, kText + c.appended + std::string(" \0", 2));
    // The + 2 is the CR LF that each line gains; the closing 0x20 0x00 is not part of appended.
    EXPECT_LE(c.appended.size(), kDescriptionMaxLines * (kMaxText + 2));
    EXPECT_EQ(env_.consoleLines(), c.console);
  }
}

TEST_F(ImportTest, NothingChangesWithoutBothRecordsOrText) {
  struct Case {
    const char* what;
    std::string header, index, text;
  };
  // A match in one file alone is not enough, whichever of the two it is. The last case fixes the
  // order of the checks: the empty text file is noticed before the header is searched, since
  // searching an empty header would end the run with error 100.
  const std::vector<Case> cases = {
      {"name only in lower case", headerBytes({"A.ZIP", "b.zip"}),
       indexBytes({"A.ZIP", "b.zip"}), kText},
      {"name in the index only", headerBytes({"A.ZIP"}),
       indexBytes({"A.ZIP", "B.ZIP"}), kText},
      {"name missing from the index", headerBytes(kNames),
       indexBytes({"A.ZIP", "C.ZIP"}), kText},
      {"empty text file", headerBytes(kNames), indexBytes(kNames), ""},
      {"empty text file, empty header", "", indexBytes(kNames), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeDatabase(c.header, c.index, c.text);
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    Snapshot before = snapshot();
    env_.clearConsoleLines();
    EXPECT_FALSE(run());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(env_.consoleLines().empty());
  }
}

TEST_F(ImportTest, FailedOperationsEndTheRunBeforeAnythingChanges) {
  struct Case {
    const char* what;
    const char* remove;  // a file or directory below FB to delete
    std::string header, index;
    int code;
  };
  // The cut header is 2 * 194 + 50 = 438 bytes: A.ZIP and C.ZIP do not match, and the search then
  // meets 50 bytes of a third record. The three bytes "xyz" do the same for the index. Reaching
  // such a remainder is an error, not a plain "not found".
  const std::vector<Case> cases = {
      {"missing header file", "HDR/FDB1.HDR", headerBytes(kNames),
       indexBytes(kNames), kErrFileNotFound},
      {"missing index file", "IDX/FDB1.IDX", headerBytes(kNames),
       indexBytes(kNames), kErrFileNotFound},
      {"missing text file", "TXT/FDB1.TXT", headerBytes(kNames),
       indexBytes(kNames), kErrFileNotFound},
      {"missing header directory", "HDR", headerBytes(kNames),
       indexBytes(kNames), kErrPathNotFound},
      {"header without a record", nullptr, "", indexBytes(kNames),
       kErrReadPastEnd},
      {"index without a record", nullptr, headerBytes(kNames), "",
       kErrReadPastEnd},
      {"partial last header record reached", nullptr,
       headerBytes({"A.ZIP", "C.ZIP", "B.ZIP"}).substr(0, 2 * 194 + 50),
       indexBytes(kNames), kErrReadPastEnd},
      {"partial last index record reached", nullptr, headerBytes(kNames),
       indexBytes({"A.ZIP", "C.ZIP"}) + "xyz", kErrReadPastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Brings back what the case before deleted, as some cases remove a file or a whole directory.
    removeTree(root() + "/FB");
    writeDatabase(c.header, c.index, kText);
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    // Null in the cases whose fault lies in the file contents.
    if (c.remove) removeTree(root() + "/FB/" + c.remove);
    Snapshot before = snapshot();
    env_.clearConsoleLines();
    EXPECT_EQ(runEnd(), c.code);
    EXPECT_EQ(snapshot(), before);
    // The importing line is written just before the append, so none of these early ends may show
    // it.
    EXPECT_TRUE(env_.consoleLines().empty());
  }
}

TEST_F(ImportTest, PartialLastRecordBehindTheMatchIsNotRead) {
  // A.ZIP and B.ZIP are whole here and C.ZIP is cut to 50 bytes. The match at record 1 stops the
  // search before the remainder, which is error 100 in the test above.
  std::string header = headerBytes(kNames).substr(0, 2 * 194 + 50);
  std::string index = indexBytes(kNames) + "xyz";
  writeDatabase(header, index, kText);
  writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
  EXPECT_TRUE(run());
  // The expected bytes include the 50 of the cut record, so writing record 1 back must not change
  // the length of the file.
  EXPECT_EQ(snapshot().header,
            withOffset(header, H::kSize, H::kDescriptionOffset, 1, 1000));
}

TEST_F(ImportTest, FullDiskDuringTheAppendCutsTheTextBack) {
  std::string description;
  for (int i = 0; i < 2000; ++i) description += std::string(100, 'd') + "\r\n";
  for (bool truncateFails : {false, true}) {
    // With 2, the first write of the append succeeds, so the cut has to remove bytes that went in
    // whole as well as the half of the failed write.
    for (int failingWrite : {1, 2}) {
      SCOPED_TRACE(failingWrite + (truncateFails ? 10 : 0));
      writeStandardDatabase();
      writeFile(workPath("FILE_ID.DIZ"), description);
      Snapshot before = snapshot();
      // The failing write puts half its bytes into the file; the append
      // handle may refuse the cut.
      testing::FaultEnv faults(*posixEnv_);
      faults.failWrite("\\TXT\\FDB1.TXT", failingWrite, kErrDiskFull);
      // The cut is refused for a handle opened with kAppend alone. The text must still come out at
      // its old size, so the cut has to get through by a handle of another mode, and the refusal
      // must not replace kErrDiskFull as the exit code.
      if (truncateFails) {
        faults.failTruncate("\\TXT\\FDB1.TXT", OpenMode::kAppend,
                            kErrAccessDenied);
      }
      EXPECT_EQ(runEndIn(faults), kErrDiskFull);
      EXPECT_EQ(snapshot(), before);
    }
  }
}

TEST_F(ImportTest, FullDiskThroughTheFaultEnvEndsWithTheFullDisk) {
  // The same full disk through the shared fault Env: the run ends with the
  // write's error, and no record points at the text.
  testing::FaultEnv faults(*posixEnv_);
  faults.failWritesAfter("\\TXT\\FDB1.TXT", 5, kErrDiskFull);
  writeStandardDatabase();
  writeFile(workPath("FILE_ID.DIZ"), "A\r\nB\r\nC\r\n");
  Snapshot before = snapshot();
  EXPECT_EQ(runEndIn(faults), kErrDiskFull);
  Snapshot after = snapshot();
  EXPECT_EQ(after.header, before.header);
  EXPECT_EQ(after.index, before.index);
  // Looks at the old 1000 bytes alone, so this test accepts bytes left behind them. No record
  // points there, as the header and the index are unchanged.
  EXPECT_EQ(after.text.substr(0, kText.size()), kText);
  // The line goes out before the first write to the text, so it stays on the console although the
  // import failed.
  EXPECT_EQ(faults.consoleLines(),
            std::vector<std::string>{
                "Importing FILE_ID.DIZ into file database for B.ZIP"});
}

TEST_F(ImportTest, FailedOpenOfTheDescriptionOrTextEndsBeforeTheConsoleLine) {
  // A description that exists but cannot be opened ends the run. It is not treated as missing, so
  // no later candidate is tried in its place.
  for (const char* path : {"\\FILE_ID.DIZ", "\\TXT\\FDB1.TXT"}) {
    SCOPED_TRACE(path);
    testing::FaultEnv faults(*posixEnv_);
    faults.failOpen(path, kErrAccessDenied);
    writeStandardDatabase();
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    Snapshot before = snapshot();
    EXPECT_EQ(runEndIn(faults), kErrAccessDenied);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(faults.consoleLines().empty());
  }
}

// Another run's import holds the text file: this one waits, and takes the
// size only once it has the lock, so it appends behind the other's text.
// The other run is played in the wait: once the import has said that it
// waits, the other appends its text and lets the lock go.
TEST_F(ImportTest, WaitsForTheTextFilesLockAndTakesTheSizeUnderIt) {
  writeStandardDatabase();
  writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
  // Opened and locked before the run and through posixEnv_, so that it stands for a holder outside
  // the import's own Env.
  std::unique_ptr<File> other =
      posixEnv_->openFile(textPath(), OpenMode::kReadWrite);
  other->lockWhole(LockMode::kExclusive);
  bool done = false;
  bool waited = false;
  const std::string others("B\r\n \0", 5);
  // Called while the import waits for the lock. An ASSERT in here leaves the lambda, not the test,
  // and would leave it before the lock is let go.
  system_.onLockWait([&](const std::string&) {
    // The import says on the console that it waits for the lock.
    ASSERT_EQ(env_.consoleLines().size(), 1u);
    EXPECT_EQ(env_.consoleLines()[0].rfind("PELLAX: waiting", 0), 0u);
    EXPECT_FALSE(done);
    EXPECT_EQ(snapshot().text, kText);
    other->writeAt(kText.size(), others.data(), others.size());
    // Closing the file releases its lock, and this comes after the write so that the import finds
    // the longer file.
    other->close();
    waited = true;
  });
  EXPECT_TRUE(run());
  done = true;
  // Without this check the test could pass with the hook never called and the lock never waited
  // for.
  EXPECT_TRUE(waited);
  Snapshot after = snapshot();
  EXPECT_EQ(after.text, kText + others + std::string("A\r\n \0", 5));
  // The other run added 5 bytes, so S is 1000 + 5 = 1005. A size taken before the wait would be
  // 1000 and would make both records point at the other run's text.
  EXPECT_EQ(after.header, withOffset(headerBytes(kNames), H::kSize,
                                     H::kDescriptionOffset, 1, 1005));
  EXPECT_EQ(after.index, withOffset(indexBytes(kNames), I::kSize,
                                    I::kDescriptionOffset, 1, 1005));
}

// Another program keeps the text file locked past the bound: the import
// says once what it waits for, then fails with 32, the database as it was.
TEST_F(ImportTest, ALockHeldPastTheBoundEndsWithSharingViolation) {
  writeStandardDatabase();
  writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
  // Stays open to the end of the test, so the wait can end only by running out.
  std::unique_ptr<File> other =
      posixEnv_->openFile(textPath(), OpenMode::kReadWrite);
  other->lockWhole(LockMode::kExclusive);
  Snapshot before = snapshot();
  const std::string dosText = textFilePath(kBase, kName);
  testing::FaultEnv faults(*posixEnv_);
  std::string report;
  EXPECT_EQ(testing::endCode(
                [&] {
                  // Called directly because runIn has no parameter for the wait; 1 second keeps
                  // the test short.
                  importDescription(faults, CommandLine({"X.ZIP", "DIZ"}),
                                    "B.ZIP", kBase, kName, kWork, 1);
                },
                &report),
            kErrSharingViolation);
  EXPECT_EQ(snapshot(), before);
  // The whole list is compared: the wait is announced once, and no importing line follows it. The
  // path appears as the DOS name and, in brackets, as the host path.
  EXPECT_EQ(faults.consoleLines(),
            std::vector<std::string>{
                "PELLAX: waiting up to 1 second for another process to "
                "release its lock on " +
                dosText + " [" + textPath() + "]"});
  EXPECT_NE(report.find("error 32 (sharing violation) locking " + dosText +
                        " [" + textPath() +
                        "]; another process held a lock "
                        "on it for 1 second"),
            std::string::npos)
      << report;
}

TEST_F(ImportTest, FailedLockOrSyncOfTheTextLeavesTheDatabaseAsItWas) {
  struct Case {
    const char* what;
    bool lock;  // else the sync fails
    bool consoleLine;
  };
  // The two failures lie on either side of the append. The lock fails before any console line or
  // write, while the sync fails when the text has already grown, so there the unchanged snapshot
  // shows that it was cut back.
  for (const Case& c : {Case{"lock", true, false}, Case{"sync", false, true}}) {
    SCOPED_TRACE(c.what);
    testing::FaultEnv faults(*posixEnv_);
    if (c.lock) {
      faults.failLock("\\TXT\\FDB1.TXT", kErrDeviceFault);
    } else {
      faults.failSync("\\TXT\\FDB1.TXT", kErrDeviceFault);
    }
    writeStandardDatabase();
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    Snapshot before = snapshot();
    EXPECT_EQ(runEndIn(faults), kErrDeviceFault);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(faults.consoleLines().size(), c.consoleLine ? 1u : 0u);
  }
}

TEST_F(ImportTest, EmptyTextFileIsLeftAloneEvenWhenItCannotBeWritten) {
  testing::FaultEnv faults(*posixEnv_);
  // An open or a lock of the text file would end the run with kErrAccessDenied. The plain false
  // shows that the import learns of the empty file without doing either.
  faults.failOpen("\\TXT\\FDB1.TXT", kErrAccessDenied);
  faults.failLock("\\TXT\\FDB1.TXT", kErrAccessDenied);
  writeDatabase(headerBytes(kNames), indexBytes(kNames), "");
  writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
  Snapshot before = snapshot();
  EXPECT_FALSE(runIn(faults));
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(faults.consoleLines().empty());
}

TEST(FindRecordInBytes, MatchesWholeRecordsOnly) {
  std::string bytes = indexBytes({"A", "BB", "CCC"});
  EXPECT_EQ(findRecordInBytes(bytes, 41, "A"), 0u);
  EXPECT_EQ(findRecordInBytes(bytes, 41, "CCC"), 2u);
  // Must not match the record "BB": the length bytes differ, 1 against 2, although the first
  // character is the same.
  EXPECT_EQ(findRecordInBytes(bytes, 41, "B"), std::nullopt);
  EXPECT_EQ(findRecordInBytes(bytes, 41, "bb"), std::nullopt);
  // 122 bytes hold two whole records of 41 and 40 bytes of the third, so CCC is not found although
  // its name is there in full.
  EXPECT_EQ(findRecordInBytes(bytes.substr(0, 41 * 3 - 1), 41, "CCC"),
            std::nullopt);
  EXPECT_EQ(findRecordInBytes("", 41, ""), std::nullopt);
  // A name longer than the record can hold behind its length byte.
  EXPECT_EQ(findRecordInBytes(std::string("\x03"
                                          "abc",
                                          4),
                              4, "abc"),
            0u);
  // A record of 4 bytes has room for a length byte and 3 characters, so "abc" fits and "abcd"
  // cannot match. The fifth byte is in the buffer but lies beyond the record.
  EXPECT_EQ(findRecordInBytes(std::string("\x04"
                                          "abcd",
                                          5),
                              4, "abcd"),
            std::nullopt);
  // A record size of 0 gives no match; a search that divided by it or stepped by it would fault or
  // never end.
  EXPECT_EQ(findRecordInBytes(bytes, 0, "A"), std::nullopt);
}

}  // namespace
}  // namespace pellax
