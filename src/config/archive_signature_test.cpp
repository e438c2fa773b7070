/*
 * Checks how the leading bytes of a file are turned into an archive type, and how that type is
 * matched to a host's archiver table. The first test feeds byte strings to archiveTypeOf and
 * passes each type found on to isArchiveType, so the two must agree on their words. The last one
 * goes from bytes through listedTypeOf to an entry of a HostConfigRecord built in memory.
 */
#include "config/archive_signature.h"

#include <gtest/gtest.h>

#include <string>

namespace pellax {
namespace {

using namespace std::string_literals;

std::string tarHead() {
  std::string head(512, '\0');
  head.replace(0, 5, "A.TXT");
  // The s suffix keeps the closing zero, so six bytes replace six and the head stays 512 long; a
  // plain literal would end at the zero and shrink it to 511.
  head.replace(257, 6, "ustar\0"s);
  return head;
}

TEST(ArchiveTypeOfTest, Table) {
  struct Case {
    const char* what;
    std::string head;
    std::string type;
  };
  // Literals with zeros inside need the s suffix, or they would be cut at the first zero. Some are
  // split because a hex escape takes in every hex digit that follows: "\xFD" joined to "7zXZ"
  // would be read as one escape. The arj rows hold a length, low byte first: 2A 00 is 42 and
  // passes, while 0 and 00 20, which is 8192, are refused.
  const Case cases[] = {
      {"zip", "PK\x03\x04\x14\0\0\0"s, "ZIP"},
      {"empty zip", "PK\x05\x06"s + std::string(18, '\0'), "ZIP"},
      {"spanned zip", "PK\x07\x08PK\x03\x04"s, "ZIP"},
      {"zip's central directory only is no start", "PK\x01\x02"s, ""},
      {"7z", "7z\xBC\xAF\x27\x1C\0\x04"s, "7Z"},
      {"rar 4", "Rar!\x1A\x07\0"s, "RAR"},
      {"rar 5", "Rar!\x1A\x07\x01\0"s, "RAR"},
      {"cab", "MSCF\0\0\0\0"s, "CAB"},
      {"cab needs its zeros", "MSCF\0\0\0\1"s, ""},
      {"wim", "MSWIM\0\0\0\xD0\0\0\0"s, "WIM"},
      {"gzip", "\x1F\x8B\x08\0"s, "GZ"},
      {"gzip of another method", "\x1F\x8B\x07\0"s, ""},
      {"bzip2", "BZh91AY"s, "BZ2"},
      {"bzip2 block size 0", "BZh0"s, ""},
      {"xz",
       "\xFD"
       "7zXZ\0\0"s,
       "XZ"},
      {"tar", tarHead(), "TAR"},
      {"arj", "\x60\xEA\x2A\0"s, "ARJ"},
      {"arj header of 0", "\x60\xEA\0\0"s, ""},
      {"arj header too long", "\x60\xEA\x00\x20"s, ""},
      {"lzh -lh5-", "\x22\x1A-lh5-"s, "LZH"},
      {"lzh stored -lh0-", "\x22\x1A-lh0-"s, "LZH"},
      {"lzh -lzs-", "\x22\x1A-lzs-"s, "LZH"},
      {"lzh directory -lhd-", "\x22\x1A-lhd-"s, "LZH"},
      {"not lzh", "\x22\x1A-lh5+"s, ""},
      {"arc",
       "\x1A\x08"
       "README.TXT\0\0\0"s +
           std::string(20, 'x'),
       "ARC"},
      // 0x1A alone is weak: the name must parse.
      {"arc method 0", "\x1A\0README.TXT\0\0\0"s + std::string(20, 'x'), ""},
      {"arc method 12",
       "\x1A\x0C"
       "README.TXT\0\0\0"s,
       ""},
      {"arc empty name", "\x1A\x08\0"s + std::string(20, 'x'), ""},
      {"arc name not ended",
       "\x1A\x08"
       "ABCDEFGHIJKLMNOP"s,
       ""},
      {"arc name with a control",
       "\x1A\x08"
       "A\x01"
       "B\0"s +
           std::string(20, 'x'),
       ""},
      {"text", "Hello, world\r\n", ""},
      {"empty", "", ""},
      {"short zip", "PK\x03", ""},
      {"executable", "MZ\x90\0"s, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(archiveTypeOf(c.head), c.type) << c.what;
    // Every type the bytes can show is a word UNOPENED takes.
    if (!c.type.empty()) {
      // Skipped for "", which isArchiveType refuses.
      EXPECT_TRUE(isArchiveType(c.type)) << c.what;
    }
  }
}

TEST(IsArchiveTypeTest, CaseBlindWholeWordsOnly) {
  for (const char* word : {"WIM", "wim", "Cab", "7z", "bz2", "LZH"}) {
    EXPECT_TRUE(isArchiveType(word)) << word;
  }
  // Other names of a type, types the bytes never show, parts and more.
  for (const char* word : {"", "LHA", "TGZ", "ISO", "ZIPX", "ZI", " ZIP"}) {
    EXPECT_FALSE(isArchiveType(word)) << word;
  }
}

TEST(ListedTypeOfTest, TheEntryThatTheTableListsForTheType) {
  HostConfigRecord record;
  record.setArchiver(1, "ZIP", "/usr/bin/unzip @");
  record.setArchiver(2, "LHA", "/usr/bin/lha x @");
  // Entered in lower case on purpose: the arj bytes below are recognised, yet this entry must not
  // serve them.
  record.setArchiver(3, "arj", "/usr/bin/arj x @");
  EXPECT_EQ(listedTypeOf("PK\x03\x04"s, record), "ZIP");
  // An LZH by content, listed under its other name.
  EXPECT_EQ(listedTypeOf("\x22\x1A-lh5-"s, record), "LHA");
  // Lower case lists nothing; an unlisted type and no archive give "".
  EXPECT_EQ(listedTypeOf("\x60\xEA\x2A\0"s, record), "");
  EXPECT_EQ(listedTypeOf("7z\xBC\xAF\x27\x1C"s, record), "");
  EXPECT_EQ(listedTypeOf("text", record), "");
}

}  // namespace
}  // namespace pellax
