#include "run/nested_unpack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "dos/dos_view.h"
#include "testing/fault_env.h"
#include "testing/memory_system.h"
#include "testing/test_env.h"

namespace pellax {
namespace {

// Far from 0, so that a deadline taken from the clock's zero rather than
// from when it was made shows.
constexpr int64_t kMadeAtMs = 7'000'123;

// The deadline needs only the Env's clock and program time-out: the Env is
// over the in-memory system.
class FileDeadlineTest : public ::testing::Test {
 protected:
  FileDeadlineTest()
      : base_(testing::makeTestEnv(system_, {{'C', "/"}})), env_(*base_) {
    env_.setMonotonicMilliseconds(kMadeAtMs);
  }

  static ProgramSettings settings(int timeout, int64_t fileTimeout) {
    ProgramSettings settings;
    settings.timeoutSeconds = timeout;
    settings.bounds.fileTimeoutSeconds = fileTimeout;
    return settings;
  }

  testing::MemorySystem system_;
  std::unique_ptr<DosView> base_;
  testing::FaultEnv env_;
};

// What the next program is given, and whether the file's time is up, at a
// moment after the deadline was made: FILETIMEOUT spends at its bound
// exactly, and a program gets the whole seconds left (rounded up, at least
// one) or TIMEOUT, the shorter.
TEST_F(FileDeadlineTest, SpentAtItsBoundAndLimitsTheNextProgramToWhatIsLeft) {
  struct Case {
    int timeout;
    int64_t fileTimeout;
    int64_t elapsedMs;
    int limit;  // the program time-out set by limitNextProgram
    bool spent;
  };
  const Case cases[] = {
      {600, 10, 0, 10, false},              // the whole of FILETIMEOUT
      {600, 10, 3'500, 7, false},           // 6.5 s left: rounded up
      {600, 10, 9'000, 1, false},           // one second left exactly
      {600, 10, 9'999, 1, false},           // a millisecond before the bound
      {600, 10, 10'000, 1, true},           // at the bound: spent, never 0 s
      {600, 10, 25'000, 1, true},           // long past it
      {5, 10, 0, 5, false},                 // TIMEOUT is shorter
      {5, 10, 6'000, 4, false},             // until what is left is shorter
      {0, 10, 2'000, 8, false},             // no TIMEOUT: what is left alone
      {0, 2'000'000, 0, 2'000'000, false},  // the largest FILETIMEOUT
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TIMEOUT " + std::to_string(c.timeout) + ", FILETIMEOUT " +
                 std::to_string(c.fileTimeout) + ", after " +
                 std::to_string(c.elapsedMs) + " ms");
    env_.setMonotonicMilliseconds(kMadeAtMs);
    FileDeadline deadline(env_, settings(c.timeout, c.fileTimeout));
    env_.setMonotonicMilliseconds(kMadeAtMs + c.elapsedMs);
    EXPECT_EQ(deadline.spent(), c.spent);
    deadline.limitNextProgram();
    EXPECT_EQ(env_.programTimeout(), c.limit);
  }
}

TEST_F(FileDeadlineTest, PutsTimeoutBackWhenItGoes) {
  {
    FileDeadline deadline(env_, settings(600, 10));
    env_.setMonotonicMilliseconds(kMadeAtMs + 4'000);
    deadline.limitNextProgram();
    EXPECT_EQ(env_.programTimeout(), 6);
  }
  EXPECT_EQ(env_.programTimeout(), 600);
}

// Without FILETIMEOUT the file's time is never up and the program time-out
// is left as the run set it.
TEST_F(FileDeadlineTest, WithoutFileTimeoutNeverSpentNorLimits) {
  {
    FileDeadline deadline(env_, settings(600, 0));
    env_.setMonotonicMilliseconds(kMadeAtMs + 86'400'000);
    EXPECT_FALSE(deadline.spent());
    deadline.limitNextProgram();
  }
  EXPECT_EQ(env_.programTimeout(), -1);
}

}  // namespace
}  // namespace pellax
