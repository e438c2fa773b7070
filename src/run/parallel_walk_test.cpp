/*
 * Checks workerDirectoryOf row by row on DOS and POSIX spellings, as text alone; no directory is
 * touched.
 */
#include "run/parallel_walk.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

TEST(WorkerDirectoryOfTest, TheLastNamePartWithTheWorkersNumber) {
  struct Case {
    std::string workDir;
    int k;
    std::string expected;
  } cases[] = {
      {"C:\\WORK", 2, "C:\\WORK.2"},
      {"C:\\WORK\\", 3, "C:\\WORK.3"},
      {"C:\\TMP\\SCAN.DIR", 2, "C:\\TMP\\SCAN.2"},
      {"C:\\A.B\\WORK", 64, "C:\\A.B\\WORK.64"},  // a dot further up stays
      {"/var/tmp/pellax", 4, "/var/tmp/pellax.4"},
      {"/var/tmp/pellax/", 4, "/var/tmp/pellax.4"},
      {"WORK", 2, "WORK.2"},
      {"D:WORK", 2, "D:WORK.2"},
  };
  for (const Case& c : cases) {
    // EXPECT_EQ lets later rows run after a mismatch; the printed workDir tells which row failed.
    EXPECT_EQ(workerDirectoryOf(c.workDir, c.k), c.expected) << c.workDir;
  }
}

}  // namespace
}  // namespace pellax
