#include "filebase/database_check.h"

#include <gtest/gtest.h>

#include "filebase/description_import.h"
#include "filebase/test_database.h"

namespace pellax {
namespace {

using H = FileHeaderRecord;
using I = FileIndexRecord;
using Messages = std::vector<std::string>;

const std::vector<std::string> kNames = {"A.ZIP", "B.ZIP"};

class CheckTest : public DatabaseTest {
 protected:
  Messages check() { return checkFileDatabase(*posixEnv_, kBase, kName); }
};

TEST_F(CheckTest, SoundDatabases) {
  // Fresh records without a description, over an empty text file.
  writeDatabase(headerBytes(kNames), indexBytes(kNames), "");
  EXPECT_EQ(check(), Messages{});

  // After an import, and with a record at the last possible offset.
  writeDatabase(headerBytes(kNames), indexBytes(kNames), "TT");
  testing::writeFile(workPath("FILE_ID.DIZ"), "A\r\n");
  ASSERT_TRUE(importDescription(*posixEnv_, CommandLine({"X", "DIZ"}), "B.ZIP",
                                kBase, kName, kWork));
  EXPECT_EQ(check(), Messages{});
  testing::writeFile(headerPath(),
                     withOffset(testing::readFile(headerPath()), H::kSize,
                                H::kDescriptionOffset, 0, 5));
  testing::writeFile(indexPath(),
                     withOffset(testing::readFile(indexPath()), I::kSize,
                                I::kDescriptionOffset, 0, 5));
  EXPECT_EQ(check(), Messages{});
}

TEST_F(CheckTest, EveryProblemIsNamed) {
  std::string header = headerBytes({"A.ZIP", "B.ZIP", "C.ZIP", "D.ZIP"});
  header = withOffset(header, H::kSize, H::kDescriptionOffset, 0, 9);
  header = withOffset(header, H::kSize, H::kDescriptionOffset, 1, -2);
  header += "xx";
  std::string index = indexBytes({"A.ZIP", "B.ZIP", "C.ZIP"});
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 0, 9);
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 1, -2);
  index = withOffset(index, I::kSize, I::kDescriptionOffset, 2, 8);
  writeDatabase(header, index, std::string(10, 'T'));

  EXPECT_EQ(check(),
            (Messages{
                "C:\\FB\\HDR\\FDB1.HDR: size 778 is not a multiple of 194",
                "C:\\FB\\HDR\\FDB1.HDR record 0 (A.ZIP): descriptionOffset 9 "
                "lies past the end of the text file (10 bytes)",
                "C:\\FB\\HDR\\FDB1.HDR record 1 (B.ZIP): descriptionOffset -2 "
                "is negative",
                "C:\\FB\\HDR\\FDB1.HDR record 3 (D.ZIP): name missing from "
                "the index",
                "C:\\FB\\IDX\\FDB1.IDX record 0 (A.ZIP): descriptionOffset 9 "
                "lies past the end of the text file (10 bytes)",
                "C:\\FB\\IDX\\FDB1.IDX record 1 (B.ZIP): descriptionOffset -2 "
                "is negative",
            }));
}

TEST_F(CheckTest, MissingFilesAndPartialIndex) {
  testing::writeFile(indexPath(), indexBytes(kNames) + "x");
  EXPECT_EQ(check(),
            (Messages{"C:\\FB\\HDR\\FDB1.HDR: missing",
                      "C:\\FB\\IDX\\FDB1.IDX: size 83 is not a multiple of 41",
                      "C:\\FB\\TXT\\FDB1.TXT: missing"}));
}

}  // namespace
}  // namespace pellax
