/*
 * Works on the directory that was current when it was taken, through a descriptor kept open on it,
 * so a later rename or a newcomer under the old name does not redirect the work.
 * holdNativeCurrentDirectory opens "." and gives the descriptor to the held object, which owns it
 * until destroyed. The native and shown paths are recorded once, at that time, and go along to the
 * helpers as text; the files to survey are opened relative to the descriptor. A survey sweeps
 * first and then opens what the sweep listed, so it checks each file again.
 */
#include "os/held_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/entry_removal.h"
#include "os/native_paths.h"
#include "os/posix_directory.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"
#include "os/work_directory_emptying.h"

namespace pellax {
namespace {

// The first entry that readdir gives through a new descriptor of the
// directory open at dirFd (or named by path when dirFd is AT_FDCWD), "."
// and ".." aside; "" when there is none.
std::string firstEntryAt(int dirFd, const char* path, const std::string& shown,
                         const std::string& native) {
  UniqueFd fd;
  do {
    // A new open has a read position of its own; a duplicate of dirFd would share one, and the
    // scan could start where an earlier one stopped.
    fd.reset(::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    throwMissingAsDirectory(errno, "reading", native, shown);
  }
  DIR* dir = fdopendir(fd.get());
  if (dir == nullptr) throwErrno(errno, "reading", native, shown);
  fd.release();  // closedir closes it
  std::string name;
  for (;;) {
    // readdir gives null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      // Saved first, because closedir may change errno.
      int err = errno;
      closedir(dir);
      if (err != 0) throwErrno(err, "reading", native, shown);
      return "";
    }
    std::string_view found = entry->d_name;
    if (found == "." || found == "..") continue;
    // Copied before closedir, since found points into memory that belongs to dir.
    name = found;
    closedir(dir);
    return name;
  }
}

class PosixHeldDirectory : public NativeHeldDirectory {
 public:
  PosixHeldDirectory(UniqueFd fd, ShownPath shown, std::string native)
      : fd_(std::move(fd)),
        shown_(std::move(shown)),
        native_(std::move(native)) {}

  bool list(std::vector<DirectoryEntry>* entries) override {
    return listDirectoryAt(fd_.get(), entries);
  }

  std::vector<std::string> removeLinksAndSpecialFiles() override {
    std::vector<std::string> files;
    removeSpecialEntriesBeneathHeld(fd_.get(), native_, shown_, &files);
    return files;
  }

  std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                        size_t headBytes,
                                        uint64_t* entries) override {
    std::vector<std::string> paths;
    // Null means that no count is wanted. Otherwise a value left from an earlier call is cleared
    // before the sweep gets the pointer.
    if (entries != nullptr) *entries = 0;
    removeSpecialEntriesBeneathHeldAt(fd_.get(), std::string(relative), native_,
                                      shown_, &paths, entries);
    std::vector<SurveyedFile> files;
    files.reserve(paths.size());
    // One buffer serves all files; only the first got bytes are copied out, so nothing of a longer
    // file before shows up in a shorter one.
    std::string head(headBytes, '\0');
    for (std::string& path : paths) {
      UniqueFd fd;
      do {
        // The name may have changed since the sweep: O_NOFOLLOW refuses a link as the last
        // component, and O_NONBLOCK keeps a FIFO from stalling the open.
        fd.reset(::openat(fd_.get(), path.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      } while (!fd.valid() && errno == EINTR);
      // A file that can no longer be opened is left out without an error, so the result may be
      // shorter than paths.
      if (!fd.valid()) continue;
      struct stat info;
      if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      size_t got = 0;
      // A read may give less than asked, so it repeats until the head is full or the file ends.
      // With headBytes 4, "short" gives "shor" and an empty file gives ""; with 0 nothing is read.
      // A read error keeps the bytes got so far.
      while (got < headBytes) {
        ssize_t n = ::read(fd.get(), head.data() + got, headBytes - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      files.push_back({std::move(path), static_cast<uint64_t>(info.st_size),
                       head.substr(0, got)});
    }
    return files;
  }

  void empty(const std::vector<FileIdentity>& spare) override {
    emptyHeldDirectoryTree(fd_.get(), native_, spare, shown_.separator);
  }

  std::string anyEntry() override {
    return firstEntryAt(fd_.get(), ".", shown_.text, native_);
  }

  std::string nativePath() override { return native_; }

  // A directory this process may not change (not its own, not root) stays
  // as it is.
  void closeToOthers() override {
    struct stat info;
    const mode_t open = S_IWGRP | S_IWOTH | S_ISUID | S_ISGID;
    // 07777 drops the file type bits from st_mode, and ~open then clears group and other write,
    // setuid and setgid: 02775 becomes 0755, while the sticky bit stays, 01777 becoming 01755. A
    // mode with none of these bits is not written at all.
    if (::fstat(fd_.get(), &info) == 0 && (info.st_mode & open) != 0 &&
        ::fchmod(fd_.get(), info.st_mode & 07777 & ~open) != 0) {
      // Left to the sysop: PELLAX does not own it.
    }
  }

 private:
  UniqueFd fd_;
  ShownPath shown_;
  std::string native_;  // the directory's path when it was held
};

}  // namespace

std::unique_ptr<NativeHeldDirectory> holdNativeCurrentDirectory(
    const ShownPath& shown) {
  std::string native = currentDirectory();
  // assign(n, c) rather than = ".": GCC 12's -Wrestrict misreads the latter
  // at -O2 (a false report of overlapping copies).
  if (native.empty()) native.assign(1, '.');
  UniqueFd fd;
  do {
    // Opens "." and not the path in native, which could by now name another directory.
    fd.reset(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    throwErrno(errno, "opening", native, shown.text);
  }
  return std::make_unique<PosixHeldDirectory>(std::move(fd), shown,
                                              std::move(native));
}

}  // namespace pellax
