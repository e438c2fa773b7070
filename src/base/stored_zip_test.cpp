#include "base/stored_zip.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <initializer_list>
#include <memory>
#include <utility>

#include "dos/env.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Takes ints because a list of char would reject values above 127, such as 0xD8, as narrowing
// where char is signed.
std::string bytesOf(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

TEST(StoredZipTest, OneEntryHasTheExpectedBytes) {
  std::string expected =
      // local file header
      bytesOf({0x50, 0x4B, 0x03, 0x04}) +  // signature
      bytesOf({10, 0}) +                   // version needed
      bytesOf({0, 0}) +                    // flags
      bytesOf({0, 0}) +                    // method: stored
      bytesOf({0x00, 0x00}) +              // time 00:00:00
      bytesOf({0x21, 0x28}) +              // date 2000-01-01
      bytesOf({0xAC, 0x2A, 0x93, 0xD8}) +  // CRC-32 of "hi"
      bytesOf({2, 0, 0, 0}) +              // compressed size
      bytesOf({2, 0, 0, 0}) +              // uncompressed size
      bytesOf({5, 0}) +                    // name length
      bytesOf({0, 0}) +                    // extra length
      "A.TXT" + "hi" +
      // central directory header, at offset 37
      bytesOf({0x50, 0x4B, 0x01, 0x02}) + bytesOf({20, 0}) + bytesOf({10, 0}) +
      bytesOf({0, 0}) + bytesOf({0, 0}) + bytesOf({0x00, 0x00}) +
      bytesOf({0x21, 0x28}) + bytesOf({0xAC, 0x2A, 0x93, 0xD8}) +
      bytesOf({2, 0, 0, 0}) + bytesOf({2, 0, 0, 0}) + bytesOf({5, 0}) +
      bytesOf({0, 0}) + bytesOf({0, 0}) +  // comment length
      bytesOf({0, 0}) +                    // disk number start
      bytesOf({0, 0}) +                    // internal attributes
      bytesOf({0x20, 0, 0, 0}) +           // external attributes: archive
      bytesOf({0, 0, 0, 0}) +              // local header offset
      "A.TXT" +
      // end of central directory
      bytesOf({0x50, 0x4B, 0x05, 0x06}) + bytesOf({0, 0}) + bytesOf({0, 0}) +
      bytesOf({1, 0}) + bytesOf({1, 0}) +
      bytesOf({51, 0, 0, 0}) +  // central directory size: 46 + 5
      bytesOf({37, 0, 0, 0}) +  // its offset: 30 + 5 + 2
      bytesOf({0, 0});
  // The expected text is 110 bytes: 37 for the local header, name and data, 51 for the directory
  // and 22 for the end record.
  EXPECT_EQ(storedZip({{"A.TXT", "hi"}}), expected);
}

TEST(StoredZipTest, AnEmptyArchiveIsTheEndRecordAlone) {
  // With no entries the counts, the directory's size and its offset are all 0, which leaves the
  // signature and 18 zero bytes.
  EXPECT_EQ(storedZip({}),
            bytesOf({0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0,
                     0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0}));
}

// Runs a program with its standard output into a file; gives the word and
// the output.
std::pair<uint16_t, std::string> runCapturing(Env& env,
                                              const std::string& program,
                                              std::vector<std::string> args,
                                              const std::string& outPath) {
  ProgramStart start;
  start.program = program;
  start.args = std::move(args);
  // A program that asks a question gets end of file here, so the test does not wait for a key.
  start.stdinPath = "/dev/null";
  start.stdoutPath = outPath;
  ProgramResult result = env.startProgram(start);
  // EXPECT and not ASSERT, since a failing ASSERT returns without a value and this helper must
  // return one.
  EXPECT_TRUE(result.started) << program;
  return {result.word, readFile(outPath)};
}

// The bytes zlib gives for the same data with its fixed codes (no data here
// repeats three bytes, so it takes no match either); the codes of 143 and
// 144 straddle the step from 8 to 9 bits.
TEST(DeflateLiteralsTest, FixedCodesAsZlibWritesThem) {
  struct Case {
    std::string data;
    std::string stream;
  };
  const Case cases[] = {
      {"", std::string("\x03\x00", 2)},
      {"a", std::string("\x4b\x04\x00", 3)},
      {"PELLAX", std::string("\x0b\x70\xf5\xf1\x71\x8c\x00\x00", 8)},
      {std::string("\x00\x8f\x90\xff", 4),
       std::string("\x63\xe8\x9f\xf0\x1f\x00", 6)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(deflateLiterals(c.data), c.stream) << c.data;
  }
}

TEST(StoredZipTest, TheRealUnzipAcceptsAndUnpacksIt) {
  const std::string unzip = "/usr/bin/unzip";
  if (access(unzip.c_str(), X_OK) != 0) {
    GTEST_SKIP() << unzip << " is not installed (scripts/deps test)";
  }
  struct Case {
    const char* label;
    std::vector<StoredZipEntry> entries;
  };
  std::string binary;
  for (int i = 0; i < 1000; ++i) binary.push_back(static_cast<char>(i * 7));
  const Case cases[] = {
      {"one text file", {{"CHECK.TXT", "PELLAX setup check\r\n"}}},
      {"several, one in a directory, one empty, one binary",
       {{"A.TXT", "first\r\n"},
        {"SUB/B.TXT", "second\r\n"},
        {"EMPTY.DAT", ""},
        {"DATA.BIN", binary}}},
      {"deflated beside stored, binary and empty",
       {{"A.TXT", "stored\r\n"},
        {"D.TXT", "deflated, deflated, deflated\r\n", 0, true},
        {"DATA.BIN", binary, 0, true},
        {"EMPTY.DAT", "", 0, true}}},
  };
  std::unique_ptr<Env> env = makePosixEnv();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    std::string zip = tmp.at("TEST.ZIP");
    writeFile(zip, storedZip(c.entries));
    auto [tested, testOutput] =
        runCapturing(*env, unzip, {"-t", zip}, tmp.at("t.out"));
    EXPECT_EQ(tested, 0) << testOutput;
    EXPECT_NE(testOutput.find("No errors detected"), std::string::npos)
        << testOutput;
    for (const StoredZipEntry& entry : c.entries) {
      auto [printed, content] =
          runCapturing(*env, unzip, {"-p", zip, entry.name}, tmp.at("p.out"));
      EXPECT_EQ(printed, 0) << entry.name;
      EXPECT_EQ(content, entry.data) << entry.name;
    }
  }
}

}  // namespace
}  // namespace pellax
