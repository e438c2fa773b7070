#include "filebase/description_reset.h"

#include <gtest/gtest.h>

#include "base/run_end.h"
#include "filebase/database_check.h"
#include "testing/test_database.h"

namespace pellax {
namespace {

using H = FileHeaderRecord;
using I = FileIndexRecord;

// The reset changes only the files' bytes: the database is in memory.
class ResetTest : public MemoryDatabaseTest {
 protected:
  DescriptionReset reset(std::string_view name) {
    return resetDescription(*posixEnv_, kBase, kName, name);
  }
  // A.ZIP without a description, B.ZIP at offset 7 in both records, C.ZIP
  // at 0 (the host's "none") in the header.
  void writeThreeFiles() {
    // Both builders give the records offset -1 by default, so only B.ZIP and C.ZIP need patching,
    // by record numbers 1 and 2.
    std::string header = headerBytes({"A.ZIP", "B.ZIP", "C.ZIP"});
    header = withOffset(header, H::kSize, H::kDescriptionOffset, 1, 7);
    header = withOffset(header, H::kSize, H::kDescriptionOffset, 2, 0);
    std::string index = indexBytes({"A.ZIP", "B.ZIP", "C.ZIP"});
    index = withOffset(index, I::kSize, I::kDescriptionOffset, 1, 7);
    writeDatabase(header, index, kText);
  }
  static constexpr char kText[] = "Host.\r\n\x20\x00Mine\r\n\x20";
};

TEST_F(ResetTest, PointsBothRecordsAtNoneAndKeepsEveryOtherByte) {
  writeThreeFiles();
  const Snapshot before = snapshot();
  DescriptionReset done = reset("B.ZIP");
  EXPECT_TRUE(done.changed);
  EXPECT_EQ(done.name, "B.ZIP");
  EXPECT_EQ(done.headerOffset, 7);
  EXPECT_EQ(done.indexOffset, 7);
  Snapshot after = snapshot();
  EXPECT_EQ(after.text, before.text);
  // The expected bytes are the old ones with a single field replaced, so a write that strays into
  // the pattern bytes around it fails here.
  EXPECT_EQ(after.header, withOffset(before.header, H::kSize,
                                     H::kDescriptionOffset, 1, kNoDescription));
  EXPECT_EQ(after.index, withOffset(before.index, I::kSize,
                                    I::kDescriptionOffset, 1, kNoDescription));
  EXPECT_TRUE(checkFileDatabase(*posixEnv_, kBase, kName).empty());
}

TEST_F(ResetTest, NamesAndRecordsThatNeedNoWrite) {
  struct Case {
    std::string name;
    std::string found;  // "" when no record has the name
    bool changed;
  };
  const Case cases[] = {
      {"b.zip", "B.ZIP", true},   // typed in lower case
      {"A.ZIP", "A.ZIP", false},  // never imported: -1 already
      {"C.ZIP", "C.ZIP", false},  // 0, the host's none, stays 0
      {"D.ZIP", "", false},       // no such file
      {"B.ZI", "", false},        // a prefix is no match
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written afresh for each case, since the b.zip case changes the records and later cases must
    // not see that.
    writeThreeFiles();
    const Snapshot before = snapshot();
    DescriptionReset done = reset(c.name);
    EXPECT_EQ(done.name, c.found);
    EXPECT_EQ(done.changed, c.changed);
    // Snapshots are compared only where no write is expected; the test above covers the bytes of a
    // real reset.
    if (!c.changed) {
      EXPECT_EQ(snapshot(), before);
    }
  }
}

TEST_F(ResetTest, MissingIndexFileEndsTheCommandWithNothingWritten) {
  writeThreeFiles();
  const std::string header = readFile(headerPath());
  removeFile(indexPath());
  try {
    reset("B.ZIP");
    ADD_FAILURE() << "a missing index file must end the command";
  } catch (const RunEnd& end) {
    EXPECT_EQ(end.exitCode(), 2);
  }
  EXPECT_EQ(readFile(headerPath()), header);
}

}  // namespace
}  // namespace pellax
