/*
 * Tests the database check by building small header, index and text files in memory, running
 * checkFileDatabase over them and comparing its whole message list, so a missing, extra or
 * reordered message fails a case. The files come from two sources: real imports through
 * importDescription, and records and texts put together by hand so that each case holds one chosen
 * state. Tables of cases drive most tests, with helpers that build the record bytes and the
 * expected message prefixes from the same names and numbers. descriptionEnd, the scan for an end
 * mark, is tested on plain strings without a database.
 */
#include "filebase/database_check.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <initializer_list>
#include <optional>

#include "filebase/description_import.h"
#include "testing/test_database.h"

namespace pellax {
namespace {

using H = FileHeaderRecord;
using I = FileIndexRecord;
using Messages = std::vector<std::string>;

const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP"};

// Checks of the files' bytes: the database is in memory.
class CheckTest : public MemoryDatabaseTest {
 protected:
  Messages check() { return checkFileDatabase(*posixEnv_, kBase, kName); }
};

// Walks one database from fresh records through two imports to a damaged offset; each step builds
// on the bytes the previous one left.
TEST_F(CheckTest, SoundDatabases) {
  // Fresh records without a description, over an empty text file.
  writeDatabase(headerBytes(kNames), indexBytes(kNames), "");
  EXPECT_EQ(check(), Messages{});

  // After two imports.
  writeDatabase(headerBytes(kNames), indexBytes(kNames), "TT");
  // The text file must hold something first, because an import leaves an empty one alone. B.ZIP
  // goes first and lands at offset 2, behind "TT"; its 5 bytes (A, CR LF, end mark) put A.ZIP at
  // offset 7. The import order thus differs from the record order, which the check must accept.
  for (const char* name : {"B.ZIP", "A.ZIP"}) {
    writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
    // The import looks for DIZ from the second argument on, so X only fills the first place. The
    // call returns true only when both records were rewritten, and the assertion stops the test if
    // not.
    ASSERT_TRUE(importDescription(*posixEnv_, CommandLine({"X", "DIZ"}), name,
                                  kBase, kName, kWork));
  }
  EXPECT_EQ(check(), Messages{});
  // A record that points at the end mark of a description points into it.
  writeFile(headerPath(), withOffset(readFile(headerPath()), H::kSize,
                                     H::kDescriptionOffset, 0, 5));
  // The index gets the same offset as the header, so that no disagreement is reported beside the
  // fault under test. Offset 5 is the end mark of B.ZIP's description, which runs from 2 up to 7.
  writeFile(indexPath(), withOffset(readFile(indexPath()), I::kSize,
                                    I::kDescriptionOffset, 0, 5));
  EXPECT_EQ(check(),
            (Messages{"C:\\FB\\HDR\\FDB1.HDR record 0 (A.ZIP): "
                      "descriptionOffset 5 lies inside the description at 2",
                      "C:\\FB\\IDX\\FDB1.IDX record 0 (A.ZIP): "
                      "descriptionOffset 5 lies inside the description at 2"}));
}

// One record as the table below gives it: a name and its offset.
struct Rec {
  std::string name;
  // Stored as given: -1 and 0 mean no description, while other values are positions in the case's
  // text.
  int32_t offset;
};

// Builds a whole header or index file, depending on the record size and field position passed in.
// A record's place in the list is its record number; an empty list gives an empty file.
std::string recordBytes(const std::vector<Rec>& records, size_t size,
                        size_t offsetField) {
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) {
    out +=
        patternRecord(size, offsetField, i, records[i].name, records[i].offset);
  }
  return out;
}

// A description as an import writes it: each line and CR LF, then the end
// mark.
std::string desc(std::initializer_list<std::string_view> lines) {
  std::string out;
  for (std::string_view line : lines) {
    out += line;
    out += "\r\n";
  }
  // The length is given because the mark holds a zero byte: appended as a plain literal it would
  // end there and add only the blank. One line "A" gives 3 + 2 = 5 bytes.
  out.append(" \0", 2);
  return out;
}

// The start of a message about one header record. It ends in a colon and a blank; where a message
// names a second record in mid-sentence, the cases cut those two characters off again.
std::string hdr(size_t number, std::string_view name) {
  return "C:\\FB\\HDR\\FDB1.HDR record " + std::to_string(number) + " (" +
         std::string(name) + "): ";
}
// The same prefix for an index record; the path and the "): " ending must stay in step with hdr.
std::string idx(size_t number, std::string_view name) {
  return "C:\\FB\\IDX\\FDB1.IDX record " + std::to_string(number) + " (" +
         std::string(name) + "): ";
}

// Databases that imports, kills and concurrent runs leave, and the problems
// the check names in each. "TT" is the host's own first text, without an
// end mark; A, B and C are imported behind it.
TEST_F(CheckTest, DescriptionRules) {
  const std::string tt = "TT";
  const std::string a = desc({"A"});              // 5 bytes
  const std::string b = desc({"B1", "B2"});       // 10 bytes
  // The explicit lengths here and in the next line keep the bytes after the first zero byte. This
  // one is a single description of 8 bytes, so the text behind it starts at 2 + 8 = 10.
  const std::string midBlank("a \0b\r\n \0", 8);  // " \0" inside a line
  // Read from its start, this ends after 2 bytes; the remaining 5 (b, CR LF, end mark) form a
  // description of their own that no record points at.
  const std::string leadBlank(" \0b\r\n \0", 7);  // a line that begins so
  struct Case {
    const char* what;
    std::vector<Rec> header, index;
    std::string text;
    // In the check's order: header records first, then index records. A fault present in both
    // files therefore appears twice.
    Messages problems;
  };
  // Offsets follow from the lengths of the pieces. In tt + a + b, a starts at 2 and b at 2 + 5 =
  // 7. With "half a li" (9 bytes) between them, b starts at 16, inside a stretch whose start at 7
  // no record points at, which is sound. Inserting or resizing a piece means recomputing each
  // offset behind it, in the records and in the messages.
  const std::vector<Case> cases = {
      // Sound.
      {"fresh records, no text",
       {{"A", -1}, {"B", -1}},
       {{"A", -1}, {"B", -1}},
       "",
       {}},
      {"0 is no description",
       {{"A", 0}, {"B", 0}},
       {{"A", 0}, {"B", 0}},
       "",
       {}},
      {"imports behind the host's text",
       {{"A", 2}, {"B", 7}},
       {{"A", 2}, {"B", 7}},
       tt + a + b,
       {}},
      {"the host's own descriptions, one at 0",
       {{"A", -1}, {"B", 0}, {"C", 10}},
       {{"A", -1}, {"B", 0}, {"C", 10}},
       b + a,
       {}},
      {"behind what a killed append left",
       {{"A", 2}, {"B", 16}},
       {{"A", 2}, {"B", 16}},
       tt + a + "half a li" + b,
       {}},
      {"killed between the record writes: index at the older one",
       {{"B", 7}},
       {{"B", 2}},
       tt + a + b,
       {}},
      {"killed between the record writes of a fresh record",
       {{"B", 2}},
       {{"B", -1}},
       tt + b,
       {}},
      {"a line holding a blank and a zero byte",
       {{"A", 2}, {"C", 10}},
       {{"A", 2}, {"C", 10}},
       tt + midBlank + a,
       {}},
      {"a line beginning with a blank and a zero byte ends the description",
       {{"A", 2}, {"C", 9}},
       {{"A", 2}, {"C", 9}},
       tt + leadBlank + a,
       {}},
      // Unsound.
      {"two imports that took the same size",
       {{"A", 2}, {"B", 2}},
       {{"A", 2}, {"B", 2}},
       tt + a + b,
       {hdr(1, "B") + "descriptionOffset 2 is also the description of " +
            hdr(0, "A").substr(0, hdr(0, "A").size() - 2),
        idx(1, "B") + "descriptionOffset 2 is also the description of " +
            hdr(0, "A").substr(0, hdr(0, "A").size() - 2)}},
      {"two pairs of imports that took the same sizes",
       {{"A", 2}, {"B", 7}, {"C", 2}, {"D", 7}},
       {{"A", 2}, {"B", 7}, {"C", 2}, {"D", 7}},
       tt + a + b,
       {hdr(2, "C") + "descriptionOffset 2 is also the description of " +
            hdr(0, "A").substr(0, hdr(0, "A").size() - 2),
        hdr(3, "D") + "descriptionOffset 7 is also the description of " +
            hdr(1, "B").substr(0, hdr(1, "B").size() - 2),
        idx(2, "C") + "descriptionOffset 2 is also the description of " +
            hdr(0, "A").substr(0, hdr(0, "A").size() - 2),
        idx(3, "D") + "descriptionOffset 7 is also the description of " +
            hdr(1, "B").substr(0, hdr(1, "B").size() - 2)}},
      {"a record pointing into a description",
       {{"A", 2}, {"B", 4}},
       {{"A", 2}, {"B", 4}},
       tt + desc({"AAAA"}) + b,
       {hdr(1, "B") + "descriptionOffset 4 lies inside the description at 2",
        idx(1, "B") + "descriptionOffset 4 lies inside the description at 2"}},
      {"a record pointing into a description behind an end mark",
       {{"A", 5}, {"B", 7}},
       {{"A", 5}, {"B", 7}},
       a + desc({"AAAA"}) + b,
       {hdr(1, "B") +
            "descriptionOffset 7 is not the start of a description (it lies "
            "inside the one at 5)",
        idx(1, "B") +
            "descriptionOffset 7 is not the start of a description (it lies "
            "inside the one at 5)"}},
      {"interleaved appends: a description without its end mark",
       {{"A", 2}},
       {{"A", 2}},
       tt + "A1\r\nB1\r\nA2",
       {hdr(0, "A") + "the description at 2 has no end mark 0x20 0x00 "
                      "before the end of the text file",
        idx(0, "A") + "the description at 2 has no end mark 0x20 0x00 "
                      "before the end of the text file"}},
      {"index newer than the header",
       {{"B", 2}},
       {{"B", 7}},
       tt + a + b,
       {hdr(0, "B") + "descriptionOffset 2 disagrees with " +
        idx(0, "B").substr(0, idx(0, "B").size() - 2) + " (7)"}},
      {"header newer, index pointing into a description",
       {{"B", 7}},
       {{"B", 8}},
       tt + a + b,
       {hdr(0, "B") + "descriptionOffset 7 disagrees with " +
            idx(0, "B").substr(0, idx(0, "B").size() - 2) + " (8)",
        idx(0, "B") +
            "descriptionOffset 8 is not the start of a description (it lies "
            "inside the one at 7)"}},
  };
  for (const Case& c : cases) {
    // Names the case in a failure, since the loop shares one assertion among them.
    SCOPED_TRACE(c.what);
    writeDatabase(recordBytes(c.header, H::kSize, H::kDescriptionOffset),
                  recordBytes(c.index, I::kSize, I::kDescriptionOffset),
                  c.text);
    EXPECT_EQ(check(), c.problems);
  }
}

// Needs no fixture, as the function works on the text it is given alone.
TEST(DescriptionEnd, ReadsLinesUntilAnEndMarkAtALineStart) {
  struct Case {
    std::string text;
    uint64_t start;
    std::optional<uint64_t> end;
  };
  // The end is a position in the whole text, not a length: from start 2 in "TTA", CR LF, end mark,
  // "X", the mark fills 5 and 6 and the result is 7, leaving the X outside. A start at the very
  // end of the text finds no mark.
  const std::vector<Case> cases = {
      {std::string(" \0", 2), 0, 2},
      {std::string("A\r\n \0", 5), 0, 5},
      {std::string("TTA\r\n \0X", 8), 2, 7},
      {std::string("a \0b\r\n \0", 8), 0, 8},
      {std::string(" \0b\r\n \0", 7), 0, 2},
      {std::string("A\r\n \0", 5), 5, std::nullopt},
      {"A\r\nB", 0, std::nullopt},
      {std::string("A\n \0", 4), 0, std::nullopt},  // a lone LF ends no line
      {"", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(descriptionEnd(c.text, c.start), c.end);
  }
}

// Puts several faults into one database to fix both the wording and the order of the messages:
// sizes, record counts, header records, then index records.
TEST_F(CheckTest, EveryProblemIsNamed) {
  std::string header = headerBytes({"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"});
  header = withOffset(header, H::kSize, H::kDescriptionOffset, 0, 9);
  header = withOffset(header, H::kSize, H::kDescriptionOffset, 1, -2);
  // Two stray bytes make the size 4 * 194 + 2 = 778, while the count of whole records stays 4.
  header += "xx";
  // D.ZIP is left out, which brings both the count message and the missing name.
  std::string index = indexBytes({"A.ZIP", "B.ZIP", "C.ZIP"});
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 0, 9);
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 1, -2);
  // The header's record 2 keeps -1, so here the index points at a description that the header does
  // not know. That is the reverse of what a killed import leaves, and is reported as a
  // disagreement.
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 2, 8);
  // With 10 bytes of text, offset 9 fails because 9 + 2 is past the end, while 8 + 2 = 10 just
  // fits. Offset 8 is therefore judged by its end mark, and this text has none.
  writeDatabase(header, index, std::string(10, 'T'));

  EXPECT_EQ(check(),
            (Messages{
                "C:\\FB\\HDR\\FDB1.HDR: size 778 is not a multiple of 194",
                "C:\\FB\\HDR\\FDB1.HDR holds 4 whole records, "
                "C:\\FB\\IDX\\FDB1.IDX 3: records are lost from the index",
                "C:\\FB\\HDR\\FDB1.HDR record 0 (A.ZIP): descriptionOffset 9 "
                "lies past the end of the text file (10 bytes)",
                "C:\\FB\\HDR\\FDB1.HDR record 1 (B.ZIP): descriptionOffset -2 "
                "is negative",
                "C:\\FB\\HDR\\FDB1.HDR record 2 (C.ZIP): descriptionOffset -1 "
                "disagrees with C:\\FB\\IDX\\FDB1.IDX record 2 (C.ZIP) (8)",
                "C:\\FB\\HDR\\FDB1.HDR record 3 (D.ZIP): name missing from "
                "the index",
                "C:\\FB\\IDX\\FDB1.IDX record 0 (A.ZIP): descriptionOffset 9 "
                "lies past the end of the text file (10 bytes)",
                "C:\\FB\\IDX\\FDB1.IDX record 1 (B.ZIP): descriptionOffset -2 "
                "is negative",
                "C:\\FB\\IDX\\FDB1.IDX record 2 (C.ZIP): the description at 8 "
                "has no end mark 0x20 0x00 before the end of the text file",
            }));
}

// A header or an index that lost records, the other whole: emptied, cut in
// the middle of a record, cut to fewer records. Each loss is named, with
// every name that the shorter file lost.
TEST_F(CheckTest, RecordsLostFromEitherFileAreNamed) {
  const std::vector<std::string> four = {"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"};
  const std::string header = headerBytes(four);
  const std::string index = indexBytes(four);
  const std::string hdrPath = "C:\\FB\\HDR\\FDB1.HDR";
  const std::string idxPath = "C:\\FB\\IDX\\FDB1.IDX";
  // The header's count comes first whichever file is the shorter; from names the one that lost
  // records.
  auto counts = [&](int headerCount, int indexCount, const char* from) {
    return hdrPath + " holds " + std::to_string(headerCount) +
           " whole records, " + idxPath + " " + std::to_string(indexCount) +
           ": records are lost from the " + from;
  };
  // The path and number are those of the record that survives, and from names the other file,
  // where it is gone.
  auto lost = [&](const std::string& path, size_t number, const char* name,
                  const char* from) {
    return path + " record " + std::to_string(number) + " (" + name +
           "): name missing from the " + from;
  };
  struct Case {
    const char* what;
    std::string header, index;
    Messages problems;
  };
  // A record cut short counts as lost: 3 * 194 + 100 = 682 bytes hold 3 whole header records, and
  // 4 * 41 - 1 = 163 bytes hold 3 index records. Cuts on a record boundary give no size message,
  // so only the counts and the names reveal them.
  const std::vector<Case> cases = {
      {"the header emptied",
       "",
       index,
       {counts(0, 4, "header"), lost(idxPath, 0, "A.ZIP", "header"),
        lost(idxPath, 1, "B.ZIP", "header"),
        lost(idxPath, 2, "C.ZIP", "header"),
        lost(idxPath, 3, "D.ZIP", "header")}},
      {"the header cut to 2 of its 4 records",
       header.substr(0, 2 * H::kSize),
       index,
       {counts(2, 4, "header"), lost(idxPath, 2, "C.ZIP", "header"),
        lost(idxPath, 3, "D.ZIP", "header")}},
      {"the header cut inside its last record",
       header.substr(0, 3 * H::kSize + 100),
       index,
       {hdrPath + ": size 682 is not a multiple of 194", counts(3, 4, "header"),
        lost(idxPath, 3, "D.ZIP", "header")}},
      {"the header cut inside its first record",
       header.substr(0, 10),
       index,
       {hdrPath + ": size 10 is not a multiple of 194", counts(0, 4, "header"),
        lost(idxPath, 0, "A.ZIP", "header"),
        lost(idxPath, 1, "B.ZIP", "header"),
        lost(idxPath, 2, "C.ZIP", "header"),
        lost(idxPath, 3, "D.ZIP", "header")}},
      {"the index emptied",
       header,
       "",
       {counts(4, 0, "index"), lost(hdrPath, 0, "A.ZIP", "index"),
        lost(hdrPath, 1, "B.ZIP", "index"), lost(hdrPath, 2, "C.ZIP", "index"),
        lost(hdrPath, 3, "D.ZIP", "index")}},
      {"the index cut to 1 record",
       header,
       index.substr(0, I::kSize),
       {counts(4, 1, "index"), lost(hdrPath, 1, "B.ZIP", "index"),
        lost(hdrPath, 2, "C.ZIP", "index"),
        lost(hdrPath, 3, "D.ZIP", "index")}},
      {"the index cut inside its last record",
       header,
       index.substr(0, 4 * I::kSize - 1),
       {idxPath + ": size 163 is not a multiple of 41", counts(4, 3, "index"),
        lost(hdrPath, 3, "D.ZIP", "index")}},
      // Both files emptied alike hold no record to lose.
      {"both empty", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The text can stay empty because these records carry no description, which leaves the lost
    // records as the sole problems.
    writeDatabase(c.header, c.index, "");
    EXPECT_EQ(check(), c.problems);
  }
}

// Two index records and one stray byte make 83 bytes. With the header missing altogether, the
// check reports neither record counts nor the index's names as lost, just the missing file.
TEST_F(CheckTest, MissingFilesAndPartialIndex) {
  writeFile(indexPath(), indexBytes(kNames) + "x");
  EXPECT_EQ(check(),
            (Messages{"C:\\FB\\HDR\\FDB1.HDR: missing",
                      "C:\\FB\\IDX\\FDB1.IDX: size 83 is not a multiple of 41",
                      "C:\\FB\\TXT\\FDB1.TXT: missing"}));
}

}  // namespace
}  // namespace pellax
