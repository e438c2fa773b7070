/*
 * Answers questions about files, directories and the process through direct system calls, with one
 * shared instance created on first use. Entry operations separate ordinary outcomes from failures:
 * a look stores errno in its result, making a directory or link returns false when the name is
 * taken, and other errors are thrown with the path. Where a caller must not pass through a link,
 * the no-follow look is carried down to the system call itself. Times, random bytes and the
 * program's directory come from the system too, some with a fallback when it gives none.
 */
#include "os/posix_system.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/native_path.h"
#include "os/native_paths.h"
#include "os/posix_directory.h"
#include "os/posix_file.h"
#include "os/steady_clock.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// Gives kLink only for a mode read without following, so in lookAt only Look::kNoFollow can report
// one.
EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

int64_t nanoseconds(int64_t seconds, int64_t nanos) {
  return seconds * 1000000000 + nanos;
}

}  // namespace

PosixSystem::~PosixSystem() = default;

System& defaultSystem() {
  // The first call builds the instance and sets the signal handling, once even if threads race
  // here. It is never deleted, so it stays usable while other static objects are destroyed at
  // exit.
  static System* system = [] {
    // A console that goes away stops the console output only (writeAll);
    // every program started gets SIGPIPE at its default again.
    signal(SIGPIPE, SIG_IGN);
    return new PosixSystem();
  }();
  return *system;
}

// --- Files and entries -------------------------------------------------------

std::unique_ptr<NativeFile> PosixSystem::openFile(const std::string& path,
                                                  OpenMode mode) {
  return openPosixFile(path, mode);
}

// Never throws for a failed look: error holds the errno and the other fields keep their defaults,
// so callers must test it before using the rest.
EntryLook PosixSystem::lookAt(const std::string& path, Look look) {
  EntryLook found;
  if (look == Look::kFresh) {
    struct statx info;
    // AT_STATX_FORCE_SYNC makes a network file system ask its server rather than answer from
    // cached attributes. Links are followed, as no flag forbids it.
    if (statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC,
              STATX_TYPE | STATX_MODE | STATX_UID | STATX_NLINK | STATX_INO |
                  STATX_SIZE | STATX_MTIME | STATX_CTIME,
              &info) != 0) {
      found.error = errno;
      return found;
    }
    found.kind = kindOfMode(info.stx_mode);
    // The joined device number has the same form as st_dev, so identities from a fresh and an
    // ordinary look can be compared.
    found.identity = {makedev(info.stx_dev_major, info.stx_dev_minor),
                      info.stx_ino, true};
    found.size = info.stx_size;
    // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops the file type
    // already held in kind.
    found.mode = info.stx_mode & 07777;
    found.owner = info.stx_uid;
    found.links = info.stx_nlink;
    found.modifiedNs =
        nanoseconds(info.stx_mtime.tv_sec, info.stx_mtime.tv_nsec);
    found.changedNs =
        nanoseconds(info.stx_ctime.tv_sec, info.stx_ctime.tv_nsec);
    return found;
  }
  struct stat info;
  int got = look == Look::kNoFollow ? ::lstat(path.c_str(), &info)
                                    : ::stat(path.c_str(), &info);
  if (got != 0) {
    found.error = errno;
    return found;
  }
  found.kind = kindOfMode(info.st_mode);
  found.identity = identityFrom(info);
  found.size = static_cast<uint64_t>(info.st_size);
  found.mode = static_cast<uint32_t>(info.st_mode & 07777);
  found.owner = static_cast<uint32_t>(info.st_uid);
  found.links = static_cast<uint64_t>(info.st_nlink);
  found.modifiedNs = nanoseconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  found.changedNs = nanoseconds(info.st_ctim.tv_sec, info.st_ctim.tv_nsec);
  return found;
}

bool PosixSystem::mayAccess(const std::string& path, Access access) {
  switch (access) {
    case Access::kRead:
      return faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0;
    case Access::kExecute:
      // access() judges by the real user and group ids, while the other two cases use AT_EACCESS
      // to judge by the effective ones. The answers can differ when those ids differ.
      return ::access(path.c_str(), X_OK) == 0;
    case Access::kChangeEntries:
      // Adding or removing a name in a directory takes both write and search permission, so either
      // one alone gives false.
      return faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }
  return false;
}

bool PosixSystem::listDirectory(const std::string& path,
                                std::vector<DirectoryEntry>* entries) {
  return listNativeDirectory(path, entries);
}

bool PosixSystem::makeDirectory(const std::string& path, uint32_t mode,
                                Umask umask) {
  // mkdir never follows a link that stands under the name.
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    int err = errno;
    // Whatever stands under the name gives false, a plain file as well as a directory, so false
    // does not prove that a directory is there.
    if (err == EEXIST) return false;
    throwMissingAsDirectory(err, "creating directory", path);
  }
  // mkdir lets the umask clear bits: 0777 under umask 022 makes 0755. Kind kIgnored then sets the
  // requested mode outright, as chmod is not subject to the umask.
  if (umask == Umask::kIgnored &&
      chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    throwErrno(errno, "creating directory", path);
  }
  return true;
}

bool PosixSystem::makeLink(const std::string& existing,
                           const std::string& newPath) {
  // Without AT_SYMLINK_FOLLOW a link under existing is linked, not its
  // target; linkat never replaces what stands under the new name.
  if (linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, newPath.c_str(), 0) == 0) {
    return true;
  }
  int err = errno;
  if (err == EEXIST) return false;
  throwMissingAsDirectory(err, "linking", newPath);
}

void PosixSystem::removeEntry(const std::string& path) {
  // unlink removes a link itself and not its target, and does not remove directories.
  if (unlink(path.c_str()) != 0) throwOnEntry(errno, "deleting", path);
}

std::string PosixSystem::realPath(const std::string& path) {
  return realPathOf(path);
}

void PosixSystem::changeDirectory(const std::string& path, Look look) {
  constexpr std::string_view kOperation = "changing directory to";
  if (look != Look::kNoFollow) {
    if (chdir(path.c_str()) != 0) {
      throwMissingAsDirectory(errno, kOperation, path);
    }
    return;
  }
  // The directory is opened first and entered through its descriptor, so the one entered is the
  // one that passed the link test, even if the name changes in between. O_NOFOLLOW covers only the
  // last part of the path; links in earlier parts are still followed.
  UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    // A link (ELOOP) or a file (ENOTDIR) under the name is no way in.
    if (err == ELOOP || err == ENOTDIR) {
      throwSystemError(SystemError::Kind::kRefused, err, kOperation, path);
    }
    throwMissingAsDirectory(err, kOperation, path);
  }
  if (fchdir(fd.get()) != 0) throwErrno(errno, kOperation, path);
}

// --- Process -----------------------------------------------------------------

std::string PosixSystem::getVariable(std::string_view name) {
  // The string copy supplies the terminating null that getenv needs and a string_view does not
  // promise. An unset variable and an empty one both come back as an empty string.
  const char* value = getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string PosixSystem::programDirectory() {
  char buffer[PATH_MAX];
  // readlink writes no terminating null, so the length comes from its return value. Without a
  // usable answer the current directory stands in.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return nativeParentOf(std::string_view(buffer, static_cast<size_t>(n)));
}

LocalTime PosixSystem::localTime() { return localTimeAt(time(nullptr)); }

LocalTime localTimeAt(int64_t secondsSinceEpoch) {
  const time_t instant = static_cast<time_t>(secondsSinceEpoch);
  struct tm parts = {};
  localtime_r(&instant, &parts);
  LocalTime local;
  // struct tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. The offset
  // is in seconds east of UTC: -12600 becomes -210 minutes.
  local.year = parts.tm_year + 1900;
  local.utcOffsetMinutes = static_cast<int>(parts.tm_gmtoff / 60);
  local.day = parts.tm_mday;
  local.month = parts.tm_mon + 1;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  return local;
}

int64_t PosixSystem::monotonicMilliseconds() { return steadyMilliseconds(); }

// Without a random source the bytes come from the clock and the process id:
// a run's id must differ from another's, not resist a guess.
void PosixSystem::randomBytes(unsigned char* bytes, size_t n) {
  size_t got = 0;
  // getrandom may deliver only part or be interrupted, so the loop asks for the rest. Another
  // error ends it with got marking how far the random bytes reach.
  while (got < n) {
    ssize_t r = getrandom(bytes + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^
                  (static_cast<uint64_t>(now.tv_sec) << 20) ^
                  (static_cast<uint64_t>(getpid()) << 40);
  // Fills only the part that getrandom left open; bytes already received stay.
  for (size_t i = got; i < n; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    // The top byte is taken because the low bits of such a generator repeat quickly: with an odd
    // factor and an odd addend the lowest bit just alternates.
    bytes[i] = static_cast<unsigned char>(seed >> 56);
  }
}

}  // namespace pellax
