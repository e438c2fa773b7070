#include "os/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "os/confined_start.h"
#include "os/file_walk.h"
#include "os/posix_file.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::TempDir;

// An owner that could be copied would close its descriptor twice.
static_assert(!std::is_copy_constructible_v<UniqueFd>);
static_assert(!std::is_copy_assignable_v<UniqueFd>);
static_assert(std::is_nothrow_move_constructible_v<UniqueFd>);
static_assert(!std::is_copy_constructible_v<NativePassableFile>);
static_assert(!std::is_copy_constructible_v<ConfinedStart>);

bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

bool isClosed(int fd) {
  errno = 0;
  return fcntl(fd, F_GETFD) == -1 && errno == EBADF;
}

int openNull() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// The lowest free number is the one just closed: a second close by a
// moved-from or already-closed owner would hit the descriptor opened after.
TEST(UniqueFdTest, MovedFromClosesNothing) {
  int number = openNull();
  ASSERT_GE(number, 0);
  auto moved = std::make_unique<UniqueFd>(number);
  {
    UniqueFd taker(std::move(*moved));
    EXPECT_FALSE(moved->valid());
    EXPECT_EQ(taker.get(), number);
    EXPECT_TRUE(isOpen(number));
  }
  EXPECT_TRUE(isClosed(number));
  UniqueFd second(openNull());
  ASSERT_EQ(second.get(), number);
  moved.reset();
  EXPECT_TRUE(isOpen(number));
}

TEST(UniqueFdTest, AssignmentClosesWhatItHeldAndKeepsWhatItTakes) {
  UniqueFd held(openNull());
  UniqueFd other(openNull());
  const int heldNumber = held.get();
  const int otherNumber = other.get();
  ASSERT_GE(heldNumber, 0);
  ASSERT_GE(otherNumber, 0);
  held = std::move(other);
  EXPECT_TRUE(isClosed(heldNumber));
  EXPECT_EQ(held.get(), otherNumber);
  EXPECT_TRUE(isOpen(otherNumber));

  UniqueFd& same = held;
  held = std::move(same);  // a move into itself keeps the descriptor
  EXPECT_EQ(held.get(), otherNumber);
  EXPECT_TRUE(isOpen(otherNumber));
}

TEST(UniqueFdTest, ReleaseHandsOverAndResetKeepsErrno) {
  int number;
  {
    UniqueFd fd(openNull());
    number = fd.release();
    EXPECT_FALSE(fd.valid());
  }
  EXPECT_TRUE(isOpen(number));
  UniqueFd fd(number);
  errno = ENOSPC;
  fd.reset();
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(isClosed(number));
}

// The number a descriptor opened now gets.
int nextNumber() {
  int number = openNull();
  close(number);
  return number;
}

// A file closed by File::close is not closed again by its destruction, which
// would take whatever descriptor got the number meanwhile.
TEST(UniqueFdTest, FileClosesItsDescriptorOnce) {
  TempDir dir;
  const std::string path = dir.at("FILE");
  int number = nextNumber();
  auto file = openPosixFile(path, OpenMode::kCreate);
  ASSERT_TRUE(isOpen(number));
  file.reset();
  EXPECT_TRUE(isClosed(number));

  number = nextNumber();
  file = openPosixFile(path, OpenMode::kRead);
  ASSERT_TRUE(isOpen(number));
  file->close();
  EXPECT_TRUE(isClosed(number));
  UniqueFd second(openNull());
  ASSERT_EQ(second.get(), number);
  file.reset();
  EXPECT_TRUE(isOpen(number));
}

}  // namespace
}  // namespace pellax
