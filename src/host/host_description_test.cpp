/*
 * Runs literal description texts through parseHostDescription and compares the result, with no
 * file read or written. One test feeds a text that uses each kind of statement and checks the
 * parsed fields one after another, another gives an empty text, and the last walks a table of bad
 * texts and compares the whole error message, line number included. The tests share no state, so
 * they can run in any order. The expected messages are exact, so rewording one in the parser means
 * changing the table too.
 */
#include "host/host_description.h"

#include <gtest/gtest.h>

#include <string>

namespace pellax {
namespace {

TEST(HostDescriptionTest, ParsesEveryStatement) {
  // The text mixes CR LF and LF endings and places "raw" lines after the records they refer to.
  // Several raw offsets hit the last byte of their record: 6330 of 6331 for config, 193 of 194 for
  // hdr and 40 of 41 for idx.
  HostDescription d = parseHostDescription(
      "# a comment\r\n"
      "\n"
      "   # indented comment\n"
      "filebase C:\\RA\\FDB\r\n"
      "archiver ZIP /usr/bin/unzip -o -qq @ # not a comment\n"
      "archiver - CMD  @\n"
      "archiver -\n"
      "archiver zip\n"
      "area C:\\FILES\\UP\n"
      "area\n"
      "file 1 NEW.ZIP\n"
      "file 2 OLD.ZIP  first line |second|  | last \t\n"
      "file 2 X.ZIP @-7\n"
      "file 2 Y.ZIP @12 words\n"
      "raw text 2 4142 43\n"
      "raw config 6330 ff\n"
      "raw area 2 0 0a0B\n"
      "raw hdr 2 1 193 01\n"
      "raw idx 1 0 40 02\n",
      "hosts.txt");
  EXPECT_TRUE(d.hasFileBase);
  EXPECT_EQ(d.fileBaseDirectory, "C:\\RA\\FDB");
  std::vector<DescribedArchiver> archivers = {
      {"ZIP", "/usr/bin/unzip -o -qq @ # not a comment"},
      {"", "CMD  @"},
      {"", ""},
      {"zip", ""}};
  // The whole list can be compared at once because DescribedArchiver has a defaulted operator==.
  // DescribedArea has none, so areas are checked field by field below.
  EXPECT_EQ(d.archivers, archivers);
  ASSERT_EQ(d.configRaw.size(), 1u);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(d.configRaw[0], (RawBytes{6330, "\xff"}));

  // ASSERT ends the test on a wrong size, where EXPECT would go on and index past the end of the
  // vector.
  ASSERT_EQ(d.areas.size(), 2u);
  EXPECT_EQ(d.areas[0].path, "C:\\FILES\\UP");
  EXPECT_TRUE(d.areas[0].raw.empty());
  EXPECT_EQ(d.areas[1].path, "");
  ASSERT_EQ(d.areas[1].raw.size(), 1u);
  // "0a0B" shows that hex digits may be in either case, even within one word.
  EXPECT_EQ(d.areas[1].raw[0], (RawBytes{0, "\x0a\x0b"}));

  ASSERT_EQ(d.databases.size(), 2u);
  const AreaDatabase& one = d.databases.at(1);
  ASSERT_EQ(one.items.size(), 1u);
  EXPECT_EQ(one.items[0].fileName, "NEW.ZIP");
  EXPECT_FALSE(one.items[0].description);
  EXPECT_FALSE(one.items[0].fixedOffset);
  ASSERT_EQ(one.indexRaw.size(), 1u);
  EXPECT_EQ(one.indexRaw[0].record, 0u);
  EXPECT_EQ(one.indexRaw[0].raw, (RawBytes{40, "\x02"}));

  const AreaDatabase& two = d.databases.at(2);
  // Four items for three "file" lines: the "raw text" line takes its place in the same list,
  // because its position among the records decides where its bytes land.
  ASSERT_EQ(two.items.size(), 4u);
  EXPECT_EQ(two.items[0].fileName, "OLD.ZIP");
  // The blank piece between the second and third "|" stays as an empty line instead of being
  // dropped. Comparing the optional with a plain vector also fails when no description is set.
  EXPECT_EQ(two.items[0].description,
            (std::vector<std::string>{"first line", "second", "", "last"}));
  EXPECT_EQ(two.items[1].fixedOffset, -7);
  EXPECT_FALSE(two.items[1].description);
  // "@" followed by more words is description text, not an offset.
  EXPECT_EQ(two.items[2].description, (std::vector<std::string>{"@12 words"}));
  EXPECT_EQ(two.items[3].kind, DatabaseItem::Kind::kText);
  // 41, 42 and 43 in hex are the characters A, B and C; the blank between the words adds no byte.
  EXPECT_EQ(two.items[3].text, "ABC");
  ASSERT_EQ(two.headerRaw.size(), 1u);
  EXPECT_EQ(two.headerRaw[0].record, 1u);
  EXPECT_EQ(two.headerRaw[0].raw, (RawBytes{193, "\x01"}));
}

TEST(HostDescriptionTest, EmptyTextGivesEmptyHost) {
  HostDescription d = parseHostDescription("", "empty.txt");
  EXPECT_FALSE(d.hasFileBase);
  EXPECT_TRUE(d.archivers.empty());
  EXPECT_TRUE(d.areas.empty());
  EXPECT_TRUE(d.databases.empty());
}

TEST(HostDescriptionTest, RefusesMalformedLinesWithTheirLineNumber) {
  const std::string ten = [] {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "archiver ZIP x @\n";
    return s;
  }();
  const std::string fdb = "filebase C:\\FDB\narea C:\\UP\n";
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"\nfrob x\n",
       "h.txt:2: frob: unknown statement (filebase, archiver, area, file or "
       "raw)"},
      {ten + "archiver ARJ y\n", "h.txt:11: archiver: more than 10 entries"},
      {"archiver\n", "h.txt:1: archiver: missing extension (\"-\" for none)"},
      {"archiver ZIPX x @\n",
       "h.txt:1: archiver: extension longer than 3 characters"},
      {"archiver ZIP " + std::string(122, 'c') + "\n",
       "h.txt:1: archiver: command longer than 121 characters"},
      {"filebase\n", "h.txt:1: filebase: missing directory"},
      {"filebase A\nfilebase B\n", "h.txt:2: filebase: given twice"},
      {"filebase C:\\A B\n", "h.txt:1: filebase: unexpected text \"B\""},
      {"filebase " + std::string(80, 'd') + "\n",
       "h.txt:1: filebase: directory longer than 79 characters"},
      {"area " + std::string(80, 'p') + "\n",
       "h.txt:1: area: path longer than 79 characters"},
      {"area C:\\UP extra\n", "h.txt:1: area: unexpected text \"extra\""},
      {fdb + "file\n", "h.txt:3: file: missing area number"},
      {fdb + "file 0 A.ZIP\n", "h.txt:3: file: bad area number \"0\""},
      {fdb + "file 1x A.ZIP\n", "h.txt:3: file: bad area number \"1x\""},
      {fdb + "file 65536 A.ZIP\n",
       "h.txt:3: file: area number 65536 is past 65535, the last area"},
      {fdb + "file 1\n", "h.txt:3: file: missing file name"},
      {fdb + "file 1 ABCDEFGHI.ZIP\n",
       "h.txt:3: file: file name longer than 12 characters"},
      {fdb + "file 1 A.ZIP @x\n",
       "h.txt:3: file: bad offset \"@x\" (\"@\" and a signed 32-bit number)"},
      {fdb + "file 1 A.ZIP @2147483648\n",
       "h.txt:3: file: bad offset \"@2147483648\" (\"@\" and a signed 32-bit "
       "number)"},
      {fdb + "file 2 A.ZIP\narea\n\nfile 4 B.ZIP\n",
       "h.txt:6: file: area 4 has no area line (2 given)"},
      {"area\nfile 1 A.ZIP\n", "h.txt:2: file: no filebase line"},
      {"area\nraw text 1 00\n", "h.txt:2: raw text: no filebase line"},
      {"raw\n", "h.txt:1: raw: missing target (config, area, hdr, idx, text)"},
      {"raw disk 0 00\n",
       "h.txt:1: raw disk: unknown target (config, area, hdr, idx or text)"},
      {"raw config\n", "h.txt:1: raw config: missing or bad offset"},
      {"raw config 10\n", "h.txt:1: raw config: missing bytes"},
      {"raw config 10 abc\n",
       "h.txt:1: raw config: odd number of hex digits in \"abc\""},
      {"raw config 10 0g\n", "h.txt:1: raw config: bad hex digits in \"0g\""},
      {"raw config 10 +1\n", "h.txt:1: raw config: bad hex digits in \"+1\""},
      {"raw config 6330 0102\n",
       "h.txt:1: raw config: bytes beyond the record's 6331 bytes"},
      {"raw config 99999999999999999999 00\n",
       "h.txt:1: raw config: missing or bad offset"},
      {"area\nraw area 1 167 0102\n",
       "h.txt:2: raw area: bytes beyond the record's 168 bytes"},
      {"raw area 1 0 00\n",
       "h.txt:1: raw area: area 1 has no area line (0 given)"},
      {fdb + "file 1 A.ZIP\nraw hdr 1 0 194 00\n",
       "h.txt:4: raw hdr: bytes beyond the record's 194 bytes"},
      {fdb + "file 1 A.ZIP\nraw idx 1 0 41 00\n",
       "h.txt:4: raw idx: bytes beyond the record's 41 bytes"},
      {fdb + "file 1 A.ZIP\nraw idx 1 1 0 00\n",
       "h.txt:4: raw idx: area 1 has no file record 1 (1 given)"},
      {fdb + "raw hdr 1 x 0 00\n",
       "h.txt:3: raw hdr: missing or bad record number"},
      {fdb + "raw text 1 00\nraw hdr 1 0 0 00\n",
       "h.txt:4: raw hdr: area 1 has no file record 0 (0 given)"},
  };
  for (const Case& c : cases) {
    // Adds the input text to a failure message, since the cases share the same assertion lines.
    SCOPED_TRACE(c.text);
    try {
      parseHostDescription(c.text, "h.txt");
      // Reached only when the parser accepted the bad text. It records a failure and lets the loop
      // go on to the remaining cases.
      ADD_FAILURE() << "parsed";
    } catch (const HostDescriptionError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace pellax
