// The locks behind the Env: one run at a time per work directory, and
// whole-file locks on the file database and the log. Second holders are
// other open files of this process (open-file-description and flock locks
// conflict between them too) or a forked child.
#include "os/file_locks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "dos/env.h"
#include "os/interrupts.h"
#include "testing/run_checks.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::endCode;
using testing::TempDir;

// True when another descriptor could take an exclusive flock on the
// directory right now.
bool directoryIsFree(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// True when another open file could take a lock of the type on the whole
// file right now.
bool fileIsFree(const std::string& path, short type) {
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  bool free = fcntl(fd, F_OFD_SETLK, &lock) == 0;
  close(fd);
  return free;
}

class FileLocksTest : public ::testing::Test {
 protected:
  FileLocksTest() : env_(makePosixEnv()) {
    testing::makeDirectories(tmp_.at("WORK"));
    testing::writeFile(tmp_.at("FDB1.TXT"), "text");
  }
  void TearDown() override {
    clearRecordedInterrupt();
    removeInterruptHandlers();
  }
  std::string work() const { return tmp_.at("WORK"); }

  TempDir tmp_;
  std::unique_ptr<Env> env_;
};

TEST_F(FileLocksTest, SecondDirectoryLockWaitsSaysSoOnceAndGetsItOnRelease) {
  int firstWaits = 0;
  auto first = env_->lockDirectory(work(), [&] { ++firstWaits; });
  EXPECT_EQ(firstWaits, 0);
  EXPECT_FALSE(directoryIsFree(work()));

  std::atomic<int> secondWaits = 0;
  std::atomic<bool> locked = false;
  std::promise<void> waiting;
  std::unique_ptr<Lock> second;
  std::thread waiter([&] {
    second = env_->lockDirectory(work(), [&] {
      ++secondWaits;
      waiting.set_value();
    });
    locked = true;
  });
  // The waiter has found the lock taken and says it waits.
  waiting.get_future().wait();
  EXPECT_FALSE(locked);
  first.reset();
  waiter.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(secondWaits, 1);
  EXPECT_FALSE(directoryIsFree(work()));
  second.reset();
  EXPECT_TRUE(directoryIsFree(work()));
}

TEST_F(FileLocksTest, DirectoryLockOfAKilledProcessIsFreeAtOnce) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::string path = work();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto lock = lockNativeDirectory(path, nullptr);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(directoryIsFree(path));
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  bool waited = false;
  auto lock = env_->lockDirectory(path, [&] { waited = true; });
  EXPECT_FALSE(waited);
}

TEST_F(FileLocksTest, InterruptWhileWaitingEndsWith255) {
  auto holder = env_->lockDirectory(work(), nullptr);
  installInterruptHandlers();
  // The interrupt arrives once the wait has begun.
  bool waited = false;
  EXPECT_EQ(endCode([&] {
              env_->lockDirectory(work(), [&] {
                waited = true;
                kill(getpid(), SIGTERM);
              });
            }),
            kExitInterrupted);
  EXPECT_TRUE(waited);
  EXPECT_FALSE(directoryIsFree(work()));  // the holder still has it
}

TEST_F(FileLocksTest, DirectoryThatCannotBeLockedIsFatal) {
  testing::writeFile(tmp_.at("PLAIN"), "");
  struct Case {
    std::string path;
    int code;
  };
  const Case cases[] = {
      {tmp_.at("MISSING"), kErrPathNotFound},
      {tmp_.at("MISSING/DEEPER"), kErrPathNotFound},
      {tmp_.at("PLAIN"), kErrPathNotFound},  // not a directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(endCode([&] { env_->lockDirectory(c.path, nullptr); }), c.code);
  }
}

TEST_F(FileLocksTest, WholeFileLocksOfOpenFiles) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto writer = env_->openFile(path, OpenMode::kReadWrite);
  auto reader = env_->openFile(path, OpenMode::kRead);

  writer->lockWhole(LockMode::kExclusive);
  EXPECT_FALSE(fileIsFree(path, F_RDLCK));
  writer->unlock();
  EXPECT_TRUE(fileIsFree(path, F_WRLCK));

  reader->lockWhole(LockMode::kShared);
  EXPECT_TRUE(fileIsFree(path, F_RDLCK));  // shared locks coexist
  EXPECT_FALSE(fileIsFree(path, F_WRLCK));
  // An exclusive lock waits for the shared one; closing releases it.
  std::atomic<bool> locked = false;
  std::promise<void> waiting;
  std::thread waiter([&] {
    writer->lockWhole(LockMode::kExclusive,
                      LockWait{0, [&] { waiting.set_value(); }});
    locked = true;
  });
  waiting.get_future().wait();
  EXPECT_FALSE(locked);
  reader->close();
  waiter.join();
  EXPECT_TRUE(locked);
  // The lock reaches past the end: it holds what an append adds.
  writer->writeAt(100, "x", 1);
  EXPECT_FALSE(fileIsFree(path, F_RDLCK));
  writer->syncData();
  writer->close();
  EXPECT_TRUE(fileIsFree(path, F_WRLCK));
}

TEST_F(FileLocksTest,
       BoundedFileLockWaitSaysSoOnceAndEndsWithSharingViolation) {
  const std::string path = tmp_.at("FDB1.TXT");
  enum class Holder { kNone, kReleasesSoon, kHoldsOn };
  struct Case {
    const char* name;
    Holder holder;
    int seconds;
    int code;  // -1: locked
    int waits;
  };
  const Case cases[] = {
      {"free", Holder::kNone, 1, -1, 0},
      {"released within the bound", Holder::kReleasesSoon, 30, -1, 1},
      {"held past the bound", Holder::kHoldsOn, 1, kErrSharingViolation, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> holder = env_->openFile(path, OpenMode::kReadWrite);
    if (c.holder != Holder::kNone) holder->lockWhole(LockMode::kShared);
    auto writer = env_->openFile(path, OpenMode::kReadWrite);
    int waits = 0;
    // The holder that releases soon lets go once the wait has begun.
    LockWait wait{c.seconds, [&] {
                    ++waits;
                    if (c.holder == Holder::kReleasesSoon) holder->unlock();
                  }};
    int code = endCode([&] { writer->lockWhole(LockMode::kExclusive, wait); });
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(waits, c.waits);
    // A failed wait leaves the other holder's lock as it was.
    EXPECT_EQ(fileIsFree(path, F_RDLCK), c.code != -1);
  }
}

TEST_F(FileLocksTest, SharingViolationReportNamesTheFileAndTheBound) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto holder = env_->openFile(path, OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive);
  auto writer = env_->openFile(path, OpenMode::kReadWrite);
  std::string report;
  try {
    writer->lockWhole(LockMode::kExclusive, LockWait{1, nullptr});
  } catch (const RunEnd& end) {
    report = end.report();
  }
  EXPECT_EQ(report, "PELLAX: error 32 (sharing violation) locking " + path +
                        " [" + path +
                        "]; another process held a lock on it for 1 second");
}

TEST_F(FileLocksTest, InterruptWhileWaitingForAFileLockEndsWith255) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto holder = env_->openFile(path, OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive);
  installInterruptHandlers();
  auto writer = env_->openFile(path, OpenMode::kReadWrite);
  // The interrupt arrives once the wait has begun.
  EXPECT_EQ(endCode([&] {
              writer->lockWhole(LockMode::kExclusive,
                                LockWait{60, [] { kill(getpid(), SIGINT); }});
            }),
            kExitInterrupted);
}

TEST_F(FileLocksTest, LockWithoutTheAccessItNeedsIsRefused) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto reader = env_->openFile(path, OpenMode::kRead);
  EXPECT_EQ(endCode([&] { reader->lockWhole(LockMode::kExclusive); }),
            kErrAccessDenied);
  auto appender = env_->openFile(path, OpenMode::kAppend);
  EXPECT_EQ(endCode([&] { appender->lockWhole(LockMode::kShared); }),
            kErrAccessDenied);
  EXPECT_EQ(endCode([&] { appender->lockWhole(LockMode::kExclusive); }), -1);
}

}  // namespace
}  // namespace pellax
