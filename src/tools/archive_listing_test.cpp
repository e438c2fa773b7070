/*
 * Checks the listing code on values alone: no archive is opened and no lister started. The first
 * tests cover the type table and the text answer, there and back; the next two feed hand-written
 * lsar and 7z output to their readers, each with a row of broken inputs that must fail. The last
 * two check how names are compared and, on a table of listings and trees, which entry is reported
 * as unaccounted for.
 */
#include "tools/archive_listing.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace pellax {
namespace {

using Kind = ListedEntry::Kind;

// Short for a regular entry; the other kinds are written out in full where they are needed.
ListedEntry file(std::string name, uint64_t size) {
  return {std::move(name), size, Kind::kRegular};
}

TEST(ArchiveListingTest, EachTypeHasItsLister) {
  EXPECT_EQ(listerFor("wim"), ListerKind::kSevenZip);
  struct Row {
    const char* type;
    ListerKind kind;
  };
  // Both cases of ZIP have to match, while the empty type and ZIPX must not: the lookup compares
  // whole names, not beginnings.
  for (const Row& row :
       {Row{"ZIP", ListerKind::kLibrary}, Row{"zip", ListerKind::kLibrary},
        Row{"LZH", ListerKind::kLibrary}, Row{"LHA", ListerKind::kLibrary},
        Row{"7Z", ListerKind::kLibrary}, Row{"RAR", ListerKind::kLibrary},
        Row{"ARJ", ListerKind::kLsar}, Row{"ARC", ListerKind::kLsar},
        Row{"GZ", ListerKind::kNone}, Row{"", ListerKind::kNone},
        Row{"ZIPX", ListerKind::kNone}}) {
    EXPECT_EQ(listerFor(row.type), row.kind) << row.type;
  }
  // An archive of type RAR may be in either of two formats, so both have to be offered.
  EXPECT_EQ(libraryFormatsFor("RAR"),
            (std::vector<std::string_view>{"rar", "rar5"}));
  EXPECT_TRUE(libraryFormatsFor("ARJ").empty());
}

TEST(ArchiveListingTest, AnswerTravelsByteForByte) {
  ArchiveListing listing;
  // The last name is built with its length of 7, since the zero byte in it would otherwise end it
  // after five. Its size, 2 to the power of 40, needs more than 32 bits.
  listing.entries = {file("A.TXT", 5),
                     {"DIR/", 0, Kind::kDirectory},
                     {"LINK", 0, Kind::kOther},
                     // Names hold any byte: a blank, a newline, CP437.
                     file(std::string("a b\n\x81\0z", 7), 1ULL << 40)};
  ArchiveListing back = decodeListing(encodeListing(listing));
  ASSERT_TRUE(back.ok()) << back.failure;
  ASSERT_EQ(back.entries.size(), listing.entries.size());
  for (size_t i = 0; i < back.entries.size(); ++i) {
    EXPECT_EQ(back.entries[i].name, listing.entries[i].name);
    EXPECT_EQ(back.entries[i].size, listing.entries[i].size);
    EXPECT_EQ(back.entries[i].kind, listing.entries[i].kind);
  }
  ArchiveListing failure;
  // A reason does not travel byte for byte: its newline arrives as a blank.
  failure.failure = "header sum\nerror";
  EXPECT_EQ(decodeListing(encodeListing(failure)).failure, "header sum error");
}

TEST(ArchiveListingTest, BrokenAnswersFail) {
  // In turn: no heading, a heading or an entry without its newline, an unknown kind, a negative
  // size, half a byte, a digit that is not hexadecimal, no size, a size with a letter after it,
  // and another heading.
  for (const char* answer :
       {"", "OK", "OK\nr 5 41", "OK\nx 5 41\n", "OK\nr -5 41\n", "OK\nr 5 4\n",
        "OK\nr 5 4g\n", "OK\nr  41\n", "OK\nr 5x 41\n", "yes\n"}) {
    EXPECT_FALSE(decodeListing(answer).ok()) << answer;
  }
  // The heading alone is a good answer: an archive with no entries.
  EXPECT_TRUE(decodeListing("OK\n").ok());
  EXPECT_TRUE(decodeListing("OK\n").entries.empty());
}

TEST(ArchiveListingTest, LsarOutputIsRead) {
  // The directory has no size and the link has one that is not used; both must be read. The flags
  // come once as 1 and once as true. B.TXT shows that a size of 0 is not a missing one.
  ArchiveListing listing = parseLsarJson(R"({
    "lsarFormatVersion": 2,
    "lsarContents": [
      {"XADFileName": "A.TXT", "XADFileSize": 6},
      {"XADFileName": "D", "XADIsDirectory": 1},
      {"XADFileName": "L", "XADIsLink": true, "XADFileSize": 3},
      {"XADFileName": "D/B.TXT", "XADFileSize": 0}
    ]})");
  ASSERT_TRUE(listing.ok()) << listing.failure;
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[0].name, "A.TXT");
  EXPECT_EQ(listing.entries[0].size, 6u);
  EXPECT_EQ(listing.entries[1].kind, Kind::kDirectory);
  EXPECT_EQ(listing.entries[2].kind, Kind::kOther);
  EXPECT_EQ(listing.entries[3].kind, Kind::kRegular);

  // The error of 0 has to fail like the 11. The entry without a size fails because nothing marks
  // it as a directory or a link, and the last text because its brackets are not closed.
  for (const char* broken :
       {"", "[]", "{\"lsarFormatVersion\": 2, \"lsarError\": 0}",
        "{\"lsarError\": 11}", "{\"lsarContents\": 5}",
        "{\"lsarContents\": [{\"XADFileSize\": 1}]}",
        "{\"lsarContents\": [{\"XADFileName\": \"A\"}]}",
        "{\"lsarContents\": [{\"XADFileName\": \"A\", \"XADFileSize\": -1}]}",
        "{\"lsarContents\": [{\"XADFileName\": \"A\", \"XADFileSize\": 1}"}) {
    EXPECT_FALSE(parseLsarJson(broken).ok()) << broken;
  }
}

// 7z l -slt as 7z prints it for a WIM image: the archive's own block
// before the dashes is not an entry.
TEST(ArchiveListingTest, SevenZipTechnicalListingIsRead) {
  // D has an empty Size, which only a folder may have. L is told from a file by the "l" before its
  // modes. The last block has carriage returns, which must not end up in the name, and no empty
  // line after it.
  ArchiveListing listing = parseSevenZipSlt(
      "7-Zip header\n\n--\nPath = /w/t.wim\nType = wim\nSize = 5\n\n"
      "----------\nPath = D\nFolder = +\nSize = \nAttributes = D "
      "drwxr-xr-x\n\n"
      "Path = D/B.TXT\nFolder = -\nSize = 2\nAttributes = A -rw-r--r--\n\n"
      "Path = L\nFolder = -\nSize = 7\nAttributes = A lrwxrwxrwx\n\n"
      "Path = A.TXT\r\nFolder = -\r\nSize = 3\r\n");
  ASSERT_TRUE(listing.ok()) << listing.failure;
  ASSERT_EQ(listing.entries.size(), 4u);
  EXPECT_EQ(listing.entries[0].kind, Kind::kDirectory);
  EXPECT_EQ(listing.entries[1].name, "D/B.TXT");
  EXPECT_EQ(listing.entries[1].size, 2u);
  EXPECT_EQ(listing.entries[1].kind, Kind::kRegular);
  EXPECT_EQ(listing.entries[2].kind, Kind::kOther);
  EXPECT_EQ(listing.entries[3].name, "A.TXT");
  EXPECT_EQ(listing.entries[3].size, 3u);

  // The first two have no dashes, the third has no Path, the fourth is a file without a size, and
  // the last has a letter after the digits.
  for (const char* broken :
       {"", "Path = A\nSize = 1\n", "----------\nSize = 1\n\n",
        "----------\nPath = A\nFolder = -\nSize = \n\n",
        "----------\nPath = A\nSize = 1x\n"}) {
    EXPECT_FALSE(parseSevenZipSlt(broken).ok()) << broken;
  }
}

TEST(ArchiveListingTest, NamesCompareAsUnpackersMapThem) {
  EXPECT_EQ(comparedName("DIR\\Sub\\A.TXT"), "dir/sub/a.txt");
  EXPECT_EQ(comparedName("/./dir//a.txt"), "dir/a.txt");
  EXPECT_EQ(comparedName("CLAM.EXE"), comparedName("clam.exe"));
  EXPECT_NE(comparedName("CLAM.EXE"), comparedName("CLAM.EX"));
  // Only the escape byte itself goes; the "[1m" after it is printable and stays.
  EXPECT_EQ(comparedName("new\nline\x1b[1m.TXT\x7f"), "newline[1m.txt");
  // A CP437 name and the UTF-8 one an unpacker wrote for it.
  EXPECT_EQ(comparedName("\x82t\x82.TXT"),
            comparedName("\xc3\xa9t\xc3\xa9.txt"));
  // A run counts as one character but does not swallow its neighbours: the "t" still tells the two
  // names apart.
  EXPECT_NE(comparedName("\x82t.TXT"), comparedName("\xc3\xa9.txt"));
}

TEST(ArchiveListingTest, TreeAccountsForEveryListedEntry) {
  using MK = EntryMismatch::Kind;
  // entry is the name expected in the report, spelled as listed and not as compared; it is empty
  // where nothing is missing.
  struct Row {
    const char* what;
    std::vector<ListedEntry> listed;
    std::vector<UnpackedFile> tree;
    MK kind;
    const char* entry;
  };
  // The rows with two entries of one name are the delicate ones. With 68 and 10 listed and one
  // file of 10, the answer is kMissing in either order, because the entry of 10 takes the file.
  // Where X and x both have 5, the first takes the only file and the second is reported.
  const std::vector<Row> rows = {
      {"all there, any case and separator",
       {file("A.TXT", 3), file("DIR\\B.TXT", 0)},
       {{"a.txt", 3}, {"dir/b.txt", 0}},
       MK::kNone,
       ""},
      {"directories and links are not counted",
       {{"DIR/", 0, Kind::kDirectory}, {"L", 9, Kind::kOther}},
       {},
       MK::kNone,
       ""},
      {"files no entry lists are not looked at",
       {file("A", 1)},
       {{"A", 1}, {"EXTRA", 7}},
       MK::kNone,
       ""},
      {"an empty archive", {}, {}, MK::kNone, ""},
      {"one entry skipped",
       {file("A", 1), file("CLAM.EXE", 68)},
       {{"A", 1}},
       MK::kMissing,
       "CLAM.EXE"},
      {"cut short",
       {file("CLAM.EXE", 68)},
       {{"CLAM.EXE", 40}},
       MK::kSize,
       "CLAM.EXE"},
      {"two of one name, the second written over the first",
       {file("CLAM.EXE", 68), file("CLAM.EXE", 10)},
       {{"CLAM.EXE", 10}},
       MK::kMissing,
       "CLAM.EXE"},
      {"two of one name, in the other order",
       {file("CLAM.EXE", 10), file("CLAM.EXE", 68)},
       {{"clam.exe", 10}},
       MK::kMissing,
       "CLAM.EXE"},
      {"two of one name of one size, one file",
       {file("X", 5), file("x", 5)},
       {{"X", 5}},
       MK::kMissing,
       "x"},
      {"two of one name, both kept (renamed apart they would not match)",
       {file("X", 5), file("X", 6)},
       {{"X", 6}, {"x", 5}},
       MK::kNone,
       ""},
      {"in another directory",
       {file("A/B", 1)},
       {{"B", 1}},
       MK::kMissing,
       "A/B"},
  };
  for (const Row& row : rows) {
    EntryMismatch got = compareWithTree(row.listed, row.tree);
    EXPECT_EQ(got.kind, row.kind) << row.what;
    EXPECT_EQ(got.entry, row.entry) << row.what;
  }
  // The table does not hold sizes, so the two in the report are checked here: 68 listed, 40 found.
  EntryMismatch cut =
      compareWithTree({file("CLAM.EXE", 68)}, {{"CLAM.EXE", 40}});
  EXPECT_EQ(cut.listedSize, 68u);
  EXPECT_EQ(cut.foundSize, 40u);
}

}  // namespace
}  // namespace pellax
