#include "run/archive_types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellax {
namespace {

using namespace std::string_literals;
using Types = std::vector<std::string>;

const std::string kZip = "PK\x03\x04\x14\0\0\0"s;
const std::string kLzh = "\x22\x1A-lh5-"s;
const std::string kArj = "\x60\xEA\x2A\0"s;
const std::string kWim = "MSWIM\0\0\0\xD0\0\0\0"s;
const std::string k7z = "7z\xBC\xAF\x27\x1C\0\x04"s;
const std::string kRar = "Rar!\x1A\x07\0"s;

HostConfigRecord testRecord() {
  HostConfigRecord record;
  record.setArchiver(1, "ZIP", "/usr/bin/unzip -o -qq @");
  record.setArchiver(2, "LHA", "/usr/bin/lha -xqf @");
  record.setArchiver(3, "ARJ", "/usr/bin/arj x -y @");
  // A command without a blank has no program: the entry opens nothing.
  record.setArchiver(4, "WIM", "/usr/bin/7z");
  record.setArchiver(5, "7Z", "/usr/bin/7z x -y @");
  record.setArchiver(6, "CAB", "/usr/bin/7z x -y @");
  record.setArchiver(7, "arc", "/usr/bin/nomarch @");
  // Entry 10, which an unlisted type falls back on, opens everything.
  record.setArchiver(10, "", "/usr/bin/7z x -y @");
  return record;
}

TEST(ArchiveClaimsTest, EveryTypeThatClaimsTheFileOpensIt) {
  struct Case {
    const char* what;
    std::string nameType;
    std::string head;
    Types unopened;
    Types extensions;
    std::string left;
  };
  const Case cases[] = {
      {"name and bytes agree", "ZIP", kZip, {}, {"ZIP"}, ""},
      {"a ZIP named as an LZH: both", "LHA", kZip, {}, {"ZIP", "LHA"}, ""},
      {"an LZH known by its other name, once", "LHA", kLzh, {}, {"LHA"}, ""},
      {"name alone: its entry judges the bytes",
       "ZIP",
       "plain text",
       {},
       {"ZIP"},
       ""},
      {"bytes alone, no extension", "", kArj, {}, {"ARJ"}, ""},
      {"two entries with one program are two claims",
       "CAB",
       k7z,
       {},
       {"7Z", "CAB"},
       ""},
      {"neither", "TXT", "plain text", {}, {}, ""},
      {"no type, and the empty field has no program",
       "",
       "plain text",
       {},
       {},
       ""},
      {"a lower-case entry lists nothing", "ARC", "plain text", {}, {}, ""},
      // Entry 10 would open it as the upload, but never claims it here.
      {"unlisted bytes' type", "DAT", kRar, {}, {}, "RAR"},
      {"listed, without a program", "DAT", kWim, {}, {}, "WIM"},
      {"named in UNOPENED", "DAT", kWim, {"WIM"}, {}, ""},
      {"UNOPENED names another type", "DAT", kWim, {"CAB", "RAR"}, {}, "WIM"},
      // The name's entry alone tries it, and its word judges it.
      {"the name's entry claims it, the bytes' type none",
       "7Z",
       kWim,
       {},
       {"7Z"},
       ""},
      {"the name's entry has no program", "WIM", kZip, {}, {"ZIP"}, ""},
  };
  HostConfigRecord record = testRecord();
  for (const Case& c : cases) {
    ArchiveClaims claims =
        archiveClaims(c.nameType, c.head, record, c.unopened);
    EXPECT_EQ(claims.extensions, c.extensions) << c.what;
    EXPECT_EQ(claims.unopened, c.left) << c.what;
  }
}

TEST(ArchiveClaimsTest, AnEmptyExtensionFieldServesANameWithoutAType) {
  HostConfigRecord record;
  record.setArchiver(1, "", "/usr/bin/unzip -o -qq @");
  EXPECT_EQ(archiveClaims("", "plain text", record, {}).extensions, Types{""});
  // A ZIP without a type: its bytes' type is listed nowhere, yet the
  // empty field's entry claims it, so it is not left unopened.
  ArchiveClaims zip = archiveClaims("", kZip, record, {});
  EXPECT_EQ(zip.extensions, Types{""});
  EXPECT_EQ(zip.unopened, "");
  EXPECT_EQ(archiveClaims("DAT", kZip, record, {}).unopened, "ZIP");
}

TEST(EntryHasProgramTest, TheChosenEntrysCommandDecides) {
  HostConfigRecord record = testRecord();
  EXPECT_TRUE(entryHasProgram(record, "ZIP"));
  EXPECT_FALSE(entryHasProgram(record, "WIM"));
  // Unlisted: entry 10's.
  EXPECT_TRUE(entryHasProgram(record, "DAT"));
  record.setArchiver(10, "", "");
  EXPECT_FALSE(entryHasProgram(record, "DAT"));
}

}  // namespace
}  // namespace pellax
