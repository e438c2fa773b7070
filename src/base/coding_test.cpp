/*
 * Checks fixed-width integers and counted strings against literal byte sequences, so that the byte
 * order is pinned and not only the round trip. The string cases cover length bytes that claim more
 * than the record holds, offsets at and beyond its end, and writes that are cut.
 */
#include "base/coding.h"

#include <gtest/gtest.h>

#include <string>

namespace pellax {
namespace {

TEST(CodingTest, Fixed32RoundTrip) {
  char buf[4];
  encodeFixed32(buf, 0x04030201u);
  EXPECT_EQ(std::string(buf, 4), std::string("\x01\x02\x03\x04", 4));
  EXPECT_EQ(decodeFixed32(buf), 0x04030201u);
  // -2 is 0xFFFFFFFE in two's complement, so its low byte 0xFE comes first.
  encodeFixedSigned32(buf, -2);
  EXPECT_EQ(std::string(buf, 4), std::string("\xfe\xff\xff\xff", 4));
  EXPECT_EQ(decodeFixedSigned32(buf), -2);
}

TEST(CodingTest, CountedStringReadsByLengthByte) {
  // The literal is split because the hex escape would otherwise take the letters A to F as further
  // digits.
  std::string record(
      "\x03"
      "ABCDEF",
      7);
  EXPECT_EQ(readCountedString(record, 0), "ABC");
  // 'C' claims 67 characters; the 3 that are left come back.
  EXPECT_EQ(readCountedString(record, 3), "DEF");
}

TEST(CodingTest, CountedStringNeverReadsPastTheRecord) {
  // The length byte claims 200 characters; the record holds 3 after it.
  std::string record(
      "xx\xc8"
      "ABC",
      6);
  EXPECT_EQ(readCountedString(record, 2), "ABC");
  EXPECT_EQ(readCountedString(record, 6), "");
  EXPECT_EQ(readCountedString(record, 100), "");
  // Reading gives the three bytes that are left, yet equality fails, since the length byte 200 is
  // compared with 3 first.
  EXPECT_FALSE(countedStringEquals(record, 2, "ABC"));
  EXPECT_FALSE(countedStringEquals(record, 6, ""));
  EXPECT_TRUE(countedStringEquals(std::string("\0", 1), 0, ""));
}

TEST(CodingTest, CountedStringEqualsIsExact) {
  std::string record(
      "\x03"
      "ZIPJUNK",
      8);
  EXPECT_TRUE(countedStringEquals(record, 0, "ZIP"));
  EXPECT_FALSE(countedStringEquals(record, 0, "zip"));
  EXPECT_FALSE(countedStringEquals(record, 0, "ZI"));
  EXPECT_FALSE(countedStringEquals(record, 0, "ZIPJ"));
}

TEST(CodingTest, WriteCountedStringCutsAndKeepsTheRest) {
  std::string record(8, '#');
  writeCountedString(record.data(), 1, 3, "ABCDE");
  EXPECT_EQ(record,
            "#\x03"
            "ABC###");
  writeCountedString(record.data(), 1, 3, "Z");
  EXPECT_EQ(record,
            "#\x01"
            "ZBC###");  // the field's old bytes stay
}

}  // namespace
}  // namespace pellax
