// Locks held by descriptors, so that a killed process frees them at once:
// an flock on a directory, and an open-file-description record lock over a
// whole file (which processes that lock with fcntl see too).
//
// A lock held elsewhere is waited for by trying again after a pause (1 ms,
// doubling up to kMaxLockPause); the pending interrupt is checked before
// every pause, so a waiting run ends with RunEnd(255) within one pause of
// SIGINT, SIGTERM or SIGHUP, whatever the signal handlers' restart policy.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "os/system.h"

namespace pellax {

// The longest pause between two tries, in milliseconds.
constexpr int kMaxLockPause = 50;

// Calls tryLock until it gives true (it gives false while the lock is held
// elsewhere, and throws SystemError on any other failure). waiting, when given,
// is called once, before the first pause. Throws RunEnd(255) when an
// interrupt is pending before a pause. With maxSeconds above 0, gives false
// once that many seconds (of the monotonic clock) have passed since the
// first try without the lock; true when it was taken.
bool waitForLock(const std::function<bool()>& tryLock,
                 const std::function<void()>& waiting, int maxSeconds = 0);

// System::lockDirectory: the exclusive flock on the directory at native.
std::unique_ptr<Lock> lockNativeDirectory(const std::string& native,
                                          const std::function<void()>& waiting);

// Takes (waiting as wait says) or releases the whole-file
// open-file-description lock through fd (NativeFile::lockWhole, unlock).
// Fatal (SystemError, "locking" or "unlocking" native): a descriptor not
// open for the mode's access (EBADF) is kRefused; a lock still held
// elsewhere after wait.seconds is kLockTimedOut.
void lockWholeFile(int fd, LockMode mode, const LockWait& wait,
                   const std::string& native);
void unlockWholeFile(int fd, const std::string& native);

}  // namespace pellax
