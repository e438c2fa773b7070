/*
 * Compares the bytes unmasked at run time with the full EICAR test string.
 */
#include "check/scan_try.h"

#include <gtest/gtest.h>

namespace pellax {
namespace {

TEST(EicarTestFileTest, IsTheStandardTestFile) {
  EXPECT_EQ(eicarTestFile(),
            "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!"
            "$H+H*");
}

}  // namespace
}  // namespace pellax
