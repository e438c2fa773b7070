/*
 * Checks the text of the record and failure lines character by character, without a log or a file.
 * One test compares whole record lines; others vary the area, the name, the time or the flags and
 * cut the cells concerned out with substr. Those positions count from 0, while the column table in
 * log_line.h counts from 1, so index 17 is column 18.
 */
#include "log/log_line.h"

#include <gtest/gtest.h>

#include <utility>

namespace pellax {
namespace {

constexpr LocalTime kMarch5{5, 3, 9, 7, 3};

FileOutcome outcome(uint16_t area, std::string name) {
  FileOutcome o;
  o.areaNumber = area;
  o.logName = std::move(name);
  return o;
}

// The two lines differ in length because the last cell is PASS with a blank after it in one and
// N/A without one in the other.
TEST(LogLineTest, WorkedExampleScannedAndNoscan) {
  FileOutcome scanned = outcome(3, "FOO.ZIP");
  scanned.commentAdded = true;
  std::string line = formatRecordLine(scanned, kMarch5);
  EXPECT_EQ(line,
            " 05-Mar  09:07:03     3        FOO.ZIP     PASS     YES     NO    "
            " YES     PASS ");
  EXPECT_EQ(line.size(), 80u);

  FileOutcome noscan = outcome(3, "FOO.ZIP");
  noscan.scanned = false;
  line = formatRecordLine(noscan, kMarch5);
  EXPECT_EQ(line,
            " 05-Mar  09:07:03     3        FOO.ZIP      N/A      NO     NO    "
            "  NO      N/A");
  EXPECT_EQ(line.size(), 79u);
}

// The lengths and runs are checked by number because a blank or dash too many in a literal is hard
// to see, yet would shift the header against the cells below it.
TEST(LogLineTest, FixedLines) {
  EXPECT_EQ(kColumnHeaderLine.size(), 80u);
  EXPECT_EQ(kColumnRuleLine, " " + std::string(78, '-') + " ");
  EXPECT_EQ(kBannerLine, std::string(20, ' ') + std::string(10, '*') +
                             "  PELLAX LOG v2.00  " + std::string(10, '*'));
}

TEST(LogLineTest, AreaNumberRightAlignedInThreeThenGrowing) {
  struct Case {
    uint16_t area;
    std::string_view cell;
  };
  const Case cases[] = {{0, "  0"},      {7, "  7"},   {42, " 42"},
                        {123, "123"},    {999, "999"}, {1000, "1000"},
                        {65535, "65535"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    std::string line = formatRecordLine(outcome(c.area, "A.ZIP"), kMarch5);
    EXPECT_EQ(line.substr(17, 3 + c.cell.size() + 3),
              "   " + std::string(c.cell) + "   ");
    // 80 is the length with PASS in the last cell, which the default outcome gives. No cell here
    // is shorter than 3, so the unsigned subtraction cannot wrap.
    EXPECT_EQ(line.size(), 80 + (c.cell.size() - 3));
    // Everything after the area moves right by the extra width.
    EXPECT_EQ(line.substr(line.size() - 5), "PASS ");
  }
}

// An empty name leaves 3 + 12 + 5 = 20 blanks. The 13-character name makes the field one wider, so
// the position of PASS is worked out from the field's size.
TEST(LogLineTest, NameRightAlignedInTwelve) {
  struct Case {
    std::string name;
    std::string_view field;  // columns 24..43: blanks, name field, blanks
  };
  const Case cases[] = {
      {"ABCDEFGH.ZIP", "   ABCDEFGH.ZIP     "},
      {"A.ZIP", "          A.ZIP     "},
      {"", "                    "},
      {"ABCDEFGHIJKLM", "   ABCDEFGHIJKLM     "},  // never cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = formatRecordLine(outcome(7, c.name), kMarch5);
    EXPECT_EQ(line.substr(23, c.field.size()), c.field);
    EXPECT_EQ(line.substr(23 + c.field.size(), 4), "PASS");
  }
}

TEST(LogLineTest, DateAndTimeWithLeadingZeros) {
  EXPECT_EQ(formatRecordLine(outcome(1, "A.ZIP"), LocalTime{1, 12, 0, 0, 0})
                .substr(0, 20),
            " 01-Dec  00:00:00   ");
  EXPECT_EQ(formatRecordLine(outcome(1, "A.ZIP"), LocalTime{31, 1, 23, 59, 59})
                .substr(0, 20),
            " 31-Jan  23:59:59   ");
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Goes through the whole month table, so that both ends, 1 and 12, are shown to pick the right
  // name.
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(formatRecordLine(outcome(1, "A.ZIP"), LocalTime{9, m, 1, 2, 3})
                  .substr(0, 17),
              std::string(" 09-") + months[m - 1] + "  01:02:03");
  }
}

TEST(LogLineTest, CellsForEveryFlagAndWord) {
  FileOutcome all = outcome(42, "BAR.ARJ");
  all.descriptionImported = true;
  all.commentAdded = true;
  // Index 43 is column 44, where the ARCHIVE cell starts; an area of up to three digits and a name
  // of up to 12 characters leave it there.
  EXPECT_EQ(formatRecordLine(all, kMarch5).substr(43),
            "PASS     YES    YES     YES     PASS ");

  FileOutcome failed = outcome(42, "BAR.ARJ");
  failed.unpackExitCode = 1;
  // The low byte of 256 is 0, so a test on that byte alone would wrongly show PASS.
  failed.scanExitCode = 256;
  EXPECT_EQ(formatRecordLine(failed, kMarch5).substr(43),
            "FAIL     YES     NO      NO     FAIL ");

  // Without a scan the words are not shown, whatever they hold.
  failed.scanned = false;
  failed.descriptionImported = true;
  EXPECT_EQ(formatRecordLine(failed, kMarch5).substr(43),
            " N/A      NO    YES      NO      N/A");
}

// Words above 255, such as 258 and 527, must be printed whole and not cut to their low byte. With
// an empty name the line starts with the blank that belongs to the fixed text.
TEST(LogLineTest, FailureLines) {
  EXPECT_EQ(unpackFailureLine("FOO.ZIP", 1),
            "FOO.ZIP may be corrupted. Errorlevel 1 returned by unpacker.");
  EXPECT_EQ(unpackFailureLine("FOO.ZIP", 258),
            "FOO.ZIP may be corrupted. Errorlevel 258 returned by unpacker.");
  EXPECT_EQ(scanFailureLine("BAR.ARJ", 1),
            "BAR.ARJ may contain a virus. Errorlevel 1 returned by scanner.");
  EXPECT_EQ(
      scanFailureLine("BAR.ARJ", 65535),
      "BAR.ARJ may contain a virus. Errorlevel 65535 returned by scanner.");
  EXPECT_EQ(scanFailureLine("", 2),
            " may contain a virus. Errorlevel 2 returned by scanner.");
  EXPECT_EQ(notScannedLine("BAR.ARJ", 2),
            "BAR.ARJ could not be scanned. Errorlevel 2 returned by scanner.");
  EXPECT_EQ(notScannedLine("BAR.ARJ", 527),
            "BAR.ARJ could not be scanned. Errorlevel 527 returned by "
            "scanner.");
}

}  // namespace
}  // namespace pellax
