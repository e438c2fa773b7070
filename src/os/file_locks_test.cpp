// The locks of the System: one run at a time per work directory, and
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
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/run_end.h"
#include "os/interrupts.h"
#include "os/posix_system.h"
#include "testing/run_checks.h"
#include "testing/system_checks.h"
#include "testing/temp_dir.h"

namespace pellax {
namespace {

using pellax::testing::endCode;
using pellax::testing::failureKind;
using pellax::testing::failureOf;
using testing::TempDir;

// True when another descriptor could take an exclusive flock on the
// directory right now.
bool directoryIsFree(const std::string& path) {
  // A separate open has its own open file description, so its flock conflicts even with a lock
  // held by this same process. Closing it drops whatever the probe took.
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// True when another open file could take a lock of the type on the whole
// file right now.
bool fileIsFree(const std::string& path, short type) {
  // Opened for both reading and writing because the probe may ask for either type: a read lock
  // needs read access and a write lock needs write access. Start and length stay 0, which covers
  // the whole file.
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
  FileLocksTest() {
    testing::makeDirectories(tmp_.at("WORK"));
    testing::writeFile(tmp_.at("FDB1.TXT"), "text");
  }
  // Handlers and the recorded interrupt outlive a test body. An interrupt left recorded would end
  // the next test's first wait.
  void TearDown() override {
    clearRecordedInterrupt();
    removeInterruptHandlers();
  }
  std::string work() const { return tmp_.at("WORK"); }

  TempDir tmp_;
  PosixSystem system_;
};

TEST_F(FileLocksTest, SecondDirectoryLockWaitsSaysSoOnceAndGetsItOnRelease) {
  int firstWaits = 0;
  auto first = system_.lockDirectory(work(), [&] { ++firstWaits; });
  EXPECT_EQ(firstWaits, 0);
  EXPECT_FALSE(directoryIsFree(work()));

  // Written by the waiter thread and read by this one while both run, hence atomic.
  std::atomic<int> secondWaits = 0;
  std::atomic<bool> locked = false;
  std::promise<void> waiting;
  std::unique_ptr<Lock> second;
  std::thread waiter([&] {
    second = system_.lockDirectory(work(), [&] {
      // Counted before the promise is set, so the count is already 1 when the main thread wakes. A
      // second notice would also make set_value throw.
      ++secondWaits;
      waiting.set_value();
    });
    locked = true;
  });
  // The waiter has found the lock taken and says it waits.
  waiting.get_future().wait();
  EXPECT_FALSE(locked);
  // Destroying the first lock closes its descriptor, which is what lets the waiter's next try
  // succeed; the join would hang without it.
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
    // The child takes the lock itself after the fork. A descriptor inherited from the parent would
    // share the parent's open file description, and the lock would outlive the child.
    auto lock = lockNativeDirectory(path, nullptr);
    (void)!write(ready[1], "x", 1);
    // Keeps the child alive with the lock held until the parent's SIGKILL, so no destructor runs
    // to release it.
    pause();
    _exit(0);
  }
  char byte;
  // The byte is sent only after the child has its lock, so the probe below cannot run too early.
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  close(ready[1]);
  EXPECT_FALSE(directoryIsFree(path));
  kill(child, SIGKILL);
  int status = 0;
  // Once the child has been reaped its descriptors are closed, so the lock attempt below must
  // succeed at its first try, without calling the waiting callback.
  waitpid(child, &status, 0);
  bool waited = false;
  auto lock = system_.lockDirectory(path, [&] { waited = true; });
  EXPECT_FALSE(waited);
}

TEST_F(FileLocksTest, InterruptWhileWaitingEndsWith255) {
  auto holder = system_.lockDirectory(work(), nullptr);
  installInterruptHandlers();
  // The interrupt arrives once the wait has begun.
  bool waited = false;
  // The callback runs after the failed first try and before the loop's first interrupt check, so
  // the signal is found there, before any pause.
  EXPECT_EQ(endCode([&] {
              system_.lockDirectory(work(), [&] {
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
    std::string kind;
  };
  const Case cases[] = {
      {tmp_.at("MISSING"), "missing directory"},
      {tmp_.at("MISSING/DEEPER"), "missing directory"},
      {tmp_.at("PLAIN"), "ENOTDIR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<SystemError> failure =
        failureOf([&] { system_.lockDirectory(c.path, nullptr); });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(testing::kindOf(*failure), c.kind);
    EXPECT_EQ(failure->operation, "locking");
    EXPECT_EQ(failure->nativePath, c.path);
  }
}

TEST_F(FileLocksTest, WholeFileLocksOfOpenFiles) {
  const std::string path = tmp_.at("FDB1.TXT");
  // Two separate opens give two lock owners, although both belong to this process.
  auto writer = system_.openFile(path, OpenMode::kReadWrite);
  auto reader = system_.openFile(path, OpenMode::kRead);

  writer->lockWhole(LockMode::kExclusive, LockWait{});
  // A failed read-lock probe shows that the lock is exclusive, as a shared one would let it
  // through. A successful write-lock probe, as after the unlock, shows that no lock is left at
  // all.
  EXPECT_FALSE(fileIsFree(path, F_RDLCK));
  writer->unlock();
  EXPECT_TRUE(fileIsFree(path, F_WRLCK));

  reader->lockWhole(LockMode::kShared, LockWait{});
  EXPECT_TRUE(fileIsFree(path, F_RDLCK));  // shared locks coexist
  EXPECT_FALSE(fileIsFree(path, F_WRLCK));
  // An exclusive lock waits for the shared one; closing releases it.
  std::atomic<bool> locked = false;
  std::promise<void> waiting;
  // The bound of 0 seconds means no limit, so this wait can end only by getting the lock, by an
  // interrupt or by another failure.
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

TEST_F(FileLocksTest, BoundedFileLockWaitSaysSoOnceAndTimesOut) {
  const std::string path = tmp_.at("FDB1.TXT");
  enum class Holder { kNone, kReleasesSoon, kHoldsOn };
  struct Case {
    const char* name;
    Holder holder;
    int seconds;
    const char* failure;  // "none": locked
    int waits;
  };
  // Seconds are upper bounds, not delays: the row with 30 gets its lock on the first retry, about
  // 1 ms after the release, while the last row really waits out its second. The free row never
  // calls the callback because its first try succeeds.
  const Case cases[] = {
      {"free", Holder::kNone, 1, "none", 0},
      {"released within the bound", Holder::kReleasesSoon, 30, "none", 1},
      {"held past the bound", Holder::kHoldsOn, 1, "lock timed out", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<NativeFile> holder =
        system_.openFile(path, OpenMode::kReadWrite);
    if (c.holder != Holder::kNone) {
      // A shared holder blocks the exclusive writer but admits the read-lock probe at the end.
      // That probe therefore succeeds when the writer timed out and fails when the writer got its
      // lock.
      holder->lockWhole(LockMode::kShared, LockWait{});
    }
    auto writer = system_.openFile(path, OpenMode::kReadWrite);
    int waits = 0;
    // The holder that releases soon lets go once the wait has begun.
    LockWait wait{c.seconds, [&] {
                    ++waits;
                    if (c.holder == Holder::kReleasesSoon) holder->unlock();
                  }};
    std::string failure =
        failureKind([&] { writer->lockWhole(LockMode::kExclusive, wait); });
    EXPECT_EQ(failure, c.failure);
    EXPECT_EQ(waits, c.waits);
    // A failed wait leaves the other holder's lock as it was.
    EXPECT_EQ(fileIsFree(path, F_RDLCK), failure != "none");
  }
}

TEST_F(FileLocksTest, TimedOutLockNamesTheFileAndTheBound) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto holder = system_.openFile(path, OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive, LockWait{});
  auto writer = system_.openFile(path, OpenMode::kReadWrite);
  // Both bounds are waited out in full, about three seconds together, to cover the singular and
  // the plural wording of the cause.
  for (int seconds : {1, 2}) {
    SCOPED_TRACE(seconds);
    std::optional<SystemError> failure = failureOf([&] {
      writer->lockWhole(LockMode::kExclusive, LockWait{seconds, nullptr});
    });
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, SystemError::Kind::kLockTimedOut);
    EXPECT_EQ(failure->operation, "locking");
    EXPECT_EQ(failure->nativePath, path);
    EXPECT_EQ(failure->cause, seconds == 1
                                  ? "another process held a lock on it for 1 "
                                    "second"
                                  : "another process held a lock on it for 2 "
                                    "seconds");
  }
}

TEST_F(FileLocksTest, InterruptWhileWaitingForAFileLockEndsWith255) {
  const std::string path = tmp_.at("FDB1.TXT");
  auto holder = system_.openFile(path, OpenMode::kReadWrite);
  holder->lockWhole(LockMode::kExclusive, LockWait{});
  installInterruptHandlers();
  auto writer = system_.openFile(path, OpenMode::kReadWrite);
  // The interrupt arrives once the wait has begun.
  EXPECT_EQ(endCode([&] {
              // The 60 seconds are only a ceiling: if the interrupt went unnoticed, the test would
              // fail with a timeout instead of hanging.
              writer->lockWhole(LockMode::kExclusive,
                                LockWait{60, [] { kill(getpid(), SIGINT); }});
            }),
            kExitInterrupted);
}

TEST_F(FileLocksTest, LockWithoutTheAccessItNeedsIsRefused) {
  const std::string path = tmp_.at("FDB1.TXT");
  // The lock type has to match the descriptor's access: fcntl gives EBADF for a write lock through
  // a read-only descriptor, and failLock turns that into a refusal. It is thrown at the first try,
  // so nothing is waited for.
  auto reader = system_.openFile(path, OpenMode::kRead);
  EXPECT_EQ(
      failureKind([&] { reader->lockWhole(LockMode::kExclusive, LockWait{}); }),
      "refused");
  // The append descriptor is open for writing only, the opposite case: the shared lock is refused
  // and the exclusive one is granted.
  auto appender = system_.openFile(path, OpenMode::kAppend);
  EXPECT_EQ(
      failureKind([&] { appender->lockWhole(LockMode::kShared, LockWait{}); }),
      "refused");
  EXPECT_EQ(failureKind(
                [&] { appender->lockWhole(LockMode::kExclusive, LockWait{}); }),
            "none");
}

}  // namespace
}  // namespace pellax
