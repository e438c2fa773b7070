/*
 * Takes advisory locks without blocking in the kernel: waitForLock repeats a non-blocking attempt,
 * with an interrupt check and a growing pause between tries. The directory lock and the whole-file
 * lock each pass in their own attempt, which gives true when taken, false when another holder is
 * in the way, and throws otherwise. The directory lock lasts as long as the returned object, which
 * owns the descriptor; the whole-file lock stays with the caller's descriptor.
 */
#include "os/file_locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "os/steady_clock.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// Takes less than 1000 milliseconds, since nanosleep refuses a nanosecond field of a full second
// or more.
void pause(int milliseconds) {
  struct timespec delay = {0, static_cast<long>(milliseconds) * 1000000L};
  // An interrupt cuts the pause short; the next round checks it.
  nanosleep(&delay, nullptr);
}

class DirectoryLock : public Lock {
 public:
  explicit DirectoryLock(UniqueFd fd) : fd_(std::move(fd)) {}

 private:
  UniqueFd fd_;
};

// A descriptor not open for the lock's access is refused.
[[noreturn]] void failLock(int err, std::string_view operation,
                           const std::string& native) {
  if (err == EBADF) {
    throwSystemError(SystemError::Kind::kRefused, err, operation, native);
  }
  throwErrno(err, operation, native);
}

// Sets (type F_WRLCK or F_RDLCK) or clears (F_UNLCK) the whole-file lock
// without waiting; false when another open file holds a conflicting one.
bool setWholeFileLock(int fd, short type, int* err) {
  // Zeroing matters beyond the fields set below: open-file-description locks require l_pid to be
  // 0.
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however far the file grows
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    if (errno == EINTR) continue;
    *err = errno;
    return false;
  }
}

}  // namespace

bool waitForLock(const std::function<bool()>& tryLock,
                 const std::function<void()>& waiting, int maxSeconds) {
  if (tryLock()) return true;
  // A deadline of 0 stands for no limit, so the loop below then never gives false.
  const int64_t deadline =
      maxSeconds > 0 ? steadyMilliseconds() + int64_t{maxSeconds} * 1000 : 0;
  if (waiting) waiting();
  int pauseMs = 1;
  for (;;) {
    checkInterrupt();
    int thisPause = pauseMs;
    if (deadline != 0) {
      int64_t left = deadline - steadyMilliseconds();
      if (left <= 0) return false;
      // The last pause is cut to the time left: with 20 ms to go, a 50 ms pause becomes 20, and
      // one more try follows.
      thisPause = static_cast<int>(std::min<int64_t>(thisPause, left));
    }
    pause(thisPause);
    // The pauses run 1, 2, 4, 8, 16, 32, then 50, where 64 would pass the cap.
    if (pauseMs < kMaxLockPause) pauseMs = std::min(pauseMs * 2, kMaxLockPause);
    if (tryLock()) return true;
  }
}

std::unique_ptr<Lock> lockNativeDirectory(
    const std::string& native, const std::function<void()>& waiting) {
  int fd;
  do {
    fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    throwMissingAsDirectory(err, "locking", native);
  }
  // Owns the descriptor before the wait starts, so an interrupt or failure thrown from it still
  // closes fd.
  auto lock = std::make_unique<DirectoryLock>(UniqueFd(fd));
  waitForLock(
      [&] {
        for (;;) {
          if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
          int err = errno;
          if (err == EINTR) continue;
          if (err == EWOULDBLOCK) return false;
          failLock(err, "locking", native);
        }
      },
      waiting);
  return lock;
}

void lockWholeFile(int fd, LockMode mode, const LockWait& wait,
                   const std::string& native) {
  short type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
  bool locked = waitForLock(
      [&] {
        int err = 0;
        if (setWholeFileLock(fd, type, &err)) return true;
        // A conflicting fcntl lock may be reported with either error.
        if (err == EAGAIN || err == EACCES) return false;
        failLock(err, "locking", native);
      },
      wait.waiting, wait.seconds);
  if (!locked) {
    throwSystemError(SystemError::Kind::kLockTimedOut, 0, "locking", native, {},
                     "another process held a lock on it for " +
                         std::to_string(wait.seconds) +
                         (wait.seconds == 1 ? " second" : " seconds"));
  }
}

void unlockWholeFile(int fd, const std::string& native) {
  int err = 0;
  if (!setWholeFileLock(fd, F_UNLCK, &err)) failLock(err, "unlocking", native);
}

}  // namespace pellax
