/*
 * Opens regular files by native path and wraps the descriptor in an object whose reads and writes
 * carry on through short transfers and interrupted calls. Opening first notes the clock, then
 * opens without blocking, refuses what is not a regular file, and restores blocking use before the
 * object is built. The stamp made during that open stays with the object unchanged. Failures leave
 * as exceptions that carry the native path. The same stamp and identity forms can also be had for
 * a path without opening it, so the two can be compared.
 */
#include "os/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string_view>
#include <utility>

#include "base/native_path.h"
#include "base/run_end.h"
#include "os/file_locks.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// Owns the descriptor, which openPosixFile has already switched back to blocking. The read and
// write loops rely on that, since they retry only on EINTR and would report EAGAIN as a failure.
class PosixFile : public NativeFile {
 public:
  PosixFile(UniqueFd fd, std::string native, FileStamp stamp)
      : fd_(std::move(fd)), native_(std::move(native)), stamp_(stamp) {}

  // Returns less than n only at the end of the file: with 60 bytes left and n = 100, one read
  // gives 60, the next gives 0, and 60 is returned. An error after some bytes throws, and their
  // count is lost to the caller.
  size_t read(char* buf, size_t n) override {
    size_t total = 0;
    while (total < n) {
      ssize_t got = ::read(fd_.get(), buf + total, n - total);
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(errno, "reading");
      }
      if (got == 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }

  // Reads by position and leaves the descriptor's own offset alone, so it can be mixed with
  // read(). If 100 bytes arrive from offset 512, the next call asks at 612.
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    size_t total = 0;
    while (total < n) {
      ssize_t got = ::pread(fd_.get(), buf + total, n - total,
                            static_cast<off_t>(offset + total));
      if (got < 0) {
        if (errno == EINTR) continue;
        fail(errno, "reading");
      }
      // A record is all or nothing: where read() returns a short count, the end of the file is an
      // error here.
      if (got == 0) {
        throwSystemError(SystemError::Kind::kReadPastEnd, 0, "reading",
                         native_);
      }
      total += static_cast<size_t>(got);
    }
  }

  void write(const char* data, size_t n) override {
    size_t total = 0;
    while (total < n) {
      ssize_t put = ::write(fd_.get(), data + total, n - total);
      if (put < 0) {
        if (errno == EINTR) continue;
        failWrite(errno);
      }
      // Bytes are still owed at this point, so a write that takes none would repeat forever; it is
      // reported as a full disk instead.
      if (put == 0) failWrite(ENOSPC);
      total += static_cast<size_t>(put);
    }
  }

  // The offset holds for descriptors opened without O_APPEND. On Linux, pwrite on an appending
  // descriptor puts the data at the end, whatever offset is given.
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    size_t total = 0;
    while (total < n) {
      ssize_t put = ::pwrite(fd_.get(), data + total, n - total,
                             static_cast<off_t>(offset + total));
      if (put < 0) {
        if (errno == EINTR) continue;
        failWrite(errno);
      }
      if (put == 0) failWrite(ENOSPC);
      total += static_cast<size_t>(put);
    }
  }

  uint64_t size() override {
    struct stat info;
    if (fstat(fd_.get(), &info) != 0) fail(errno, "reading the size of");
    return static_cast<uint64_t>(info.st_size);
  }

  // Sets the length without moving the descriptor's offset. A longer size extends the file with
  // zero bytes.
  void truncate(uint64_t size) override {
    while (ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) failWrite(errno);
    }
  }

  void close() override {
    // Ownership is given up before the close, so the destructor cannot close the same number again
    // after it may have been reused for another file.
    int fd = fd_.release();
    // After EINTR the descriptor is gone on Linux; only other errors count.
    if (::close(fd) != 0 && errno != EINTR) fail(errno, "closing");
  }

  const std::string& path() const override { return native_; }

  void lockWhole(LockMode mode, const LockWait& wait) override {
    lockWholeFile(fd_.get(), mode, wait, native_);
  }

  void unlock() override { unlockWholeFile(fd_.get(), native_); }

  void syncData() override {
    while (fdatasync(fd_.get()) != 0) {
      if (errno != EINTR) fail(errno, "writing");
    }
  }

  FileStamp stamp() const override { return stamp_; }

 private:
  [[noreturn]] void fail(int err, std::string_view operation) {
    throwErrno(err, operation, native_);
  }

  [[noreturn]] void failWrite(int err) {
    // After close() the object holds no descriptor, and a write then gets its own kind of error
    // rather than the EBADF translation below.
    if (!fd_.valid()) {
      throwSystemError(SystemError::Kind::kNotOpenForOutput, 0, "writing",
                       native_);
    }
    if (err == EBADF) err = EACCES;  // a descriptor not open for writing
    fail(err, "writing");
  }

  UniqueFd fd_;
  std::string native_;
  // Describes the file as it was at the open; later writes through this object do not update it.
  FileStamp stamp_;
};

int64_t nanoseconds(const struct timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileStamp stampFrom(const struct stat& info, int64_t takenNs) {
  FileStamp stamp;
  stamp.identity = identityFrom(info);
  stamp.size = static_cast<uint64_t>(info.st_size);
  stamp.modifiedNs = nanoseconds(info.st_mtim);
  stamp.changedNs = nanoseconds(info.st_ctim);
  stamp.takenNs = takenNs;
  return stamp;
}

int openFlags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kReadWrite:
      return O_RDWR;
    case OpenMode::kAppend:
      return O_WRONLY | O_APPEND;
    case OpenMode::kCreate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::kCreateNew:
      // O_EXCL makes the open fail when the name already exists, so this mode never empties an
      // existing file as kCreate does.
      return O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
    case OpenMode::kAppendOrCreate:
      // Opened for reading too, unlike kAppend, so earlier content can be read back through the
      // same descriptor.
      return O_RDWR | O_APPEND | O_CREAT;
    case OpenMode::kAppendOrCreateNoFollow:
      return O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW;
  }
  return O_RDONLY;
}

}  // namespace

FileIdentity identityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.valid = true;
  return identity;
}

// A link is followed to its target. No time of taking is recorded, so takenNs keeps its default,
// unlike in a stamp made by an open.
FileStamp stampOfNativePath(const std::string& native) {
  struct statx info;
  if (native.empty() ||
      statx(AT_FDCWD, native.c_str(), AT_STATX_FORCE_SYNC,
            STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME,
            &info) != 0) {
    return {};
  }
  FileStamp stamp;
  // statx splits the device number in two; makedev joins it into the form of st_dev, so this
  // identity equals one from identityFrom for the same file.
  stamp.identity = {makedev(info.stx_dev_major, info.stx_dev_minor),
                    info.stx_ino, true};
  stamp.size = info.stx_size;
  stamp.modifiedNs = static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 +
                     info.stx_mtime.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(info.stx_ctime.tv_sec) * 1000000000 +
                    info.stx_ctime.tv_nsec;
  return stamp;
}

std::unique_ptr<NativeFile> openPosixFile(const std::string& native,
                                          OpenMode mode) {
  std::string_view operation =
      mode == OpenMode::kCreate || mode == OpenMode::kCreateNew ? "creating"
                                                                : "opening";
  // Non-blocking first, so that a FIFO or a device never holds the run in
  // its open; only a regular file is kept, and then used blocking.
  const int flags = openFlags(mode);
  // The clock before the open: whatever changes the file after this moment
  // stamps it later than the stamp says it was taken.
  struct timespec before = {};
  clock_gettime(CLOCK_REALTIME, &before);
  UniqueFd fd;
  for (;;) {
    // The process umask narrows 0666 for a new file: with umask 022 it becomes 0644.
    fd.reset(::open(native.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.valid() || errno != EINTR) break;
    // A signal broke the open, so checkInterrupt runs before each new try.
    checkInterrupt();
  }
  if (!fd.valid()) {
    int err = errno;
    // ENXIO: a FIFO that nobody reads, or a device that is not there.
    // ELOOP: a link where O_NOFOLLOW forbids one.
    if (err == ENXIO || err == ELOOP) {
      throwSystemError(SystemError::Kind::kRefused, err, operation, native);
    }
    throwOnEntry(err, operation, native);
  }
  struct stat info;
  // A directory opens for reading without error and is turned away by this type test. F_SETFL
  // replaces the status flags as a whole: passing only O_APPEND drops O_NONBLOCK and keeps
  // appending in force, which a plain 0 would switch off.
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      fcntl(fd.get(), F_SETFL, flags & O_APPEND) != 0) {
    throwSystemError(SystemError::Kind::kRefused, 0, operation, native);
  }
  // The details come from after the open, so a file just truncated by kCreate is stamped with its
  // new size, while the time is the one read before it.
  return std::make_unique<PosixFile>(std::move(fd), native,
                                     stampFrom(info, nanoseconds(before)));
}

}  // namespace pellax
