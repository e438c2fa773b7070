#include "os/file_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "os/posix_file.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_NONBLOCK: an entry that turned into a FIFO since it was listed does not
// hang the open; O_NOCTTY: a device never becomes the terminal.
constexpr int kFileFlags =
    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::string reasonFor(int err) {
  if (err == ELOOP) return "a symbolic link, never followed";
  return std::strerror(err);
}

// Opens name in the directory open as parent; -1 with errno set, or with
// errno 0 when it opened but is no regular file.
int openRegular(int parent, const char* name) {
  int fd;
  do {
    fd = openat(parent, name, kFileFlags);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat info;
  int err = fstat(fd, &info) != 0 ? errno : 0;
  if (err != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Depth first with one directory descriptor: each directory's names are read
// whole when it is entered, and the walk climbs back through "..", checked
// against the identity it had on the way down, so the depth costs memory for
// names, never descriptors.
class NativeWalk : public RegularFileWalk {
 public:
  NativeWalk(ShownPath shown, const std::string& native)
      : shown_(std::move(shown)) {
    UniqueFd fd(open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
      fail(errno, "");
      return;
    }
    enter(std::move(fd), "");
  }

  std::unique_ptr<PassableFile> next() override {
    while (failure_.empty() && !levels_.empty()) {
      Level& level = levels_.back();
      if (level.nextFile < level.files.size()) {
        const std::string& name = level.files[level.nextFile++];
        int fd = openRegular(directory_.get(), name.c_str());
        if (fd >= 0) {
          return std::make_unique<NativePassableFile>(
              fd, shownPathOf(join(level.relative, name)));
        }
        // Gone, or no longer a regular file, since it was listed.
        if (errno == 0 || errno == ENOENT || errno == ELOOP || errno == ENXIO) {
          continue;
        }
        fail(errno, join(level.relative, name));
        break;
      }
      if (level.nextDirectory < level.directories.size()) {
        level.files = {};
        std::string name = level.directories[level.nextDirectory++];
        std::string relative = join(level.relative, name);
        UniqueFd fd(openat(directory_.get(), name.c_str(), kDirectoryFlags));
        if (!fd.valid()) {
          if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
          fail(errno, relative);
          break;
        }
        enter(std::move(fd), std::move(relative));
        continue;
      }
      leave();
    }
    return nullptr;
  }

  const std::string& failure() const override { return failure_; }

 private:
  struct Level {
    std::string relative;  // from the root, "/" between names; "" the root
    FileIdentity identity;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    size_t nextFile = 0;
    size_t nextDirectory = 0;
  };

  static std::string join(const std::string& relative,
                          const std::string& name) {
    return relative.empty() ? name : relative + "/" + name;
  }

  std::string shownPathOf(const std::string& relative) const {
    return shown_.beneath(relative);
  }

  void fail(int err, const std::string& relative) {
    failure_ = "cannot open " + shownPathOf(relative) + ": " + reasonFor(err);
  }

  // Lists the directory open as fd and makes it the current level, in
  // place of the descriptor of the level above.
  void enter(UniqueFd fd, std::string relative) {
    Level level;
    level.relative = std::move(relative);
    struct stat info;
    UniqueFd listing(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = !listing.valid() || fstat(fd.get(), &info) != 0
                   ? nullptr
                   : fdopendir(listing.get());
    if (dir == nullptr) {
      fail(errno, level.relative);
      return;
    }
    listing.release();  // closedir closes it
    level.identity = identityFrom(info);
    errno = 0;
    while (dirent* entry = readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      if (type == DT_UNKNOWN) {
        struct stat entryInfo;
        if (fstatat(fd.get(), entry->d_name, &entryInfo, AT_SYMLINK_NOFOLLOW) !=
            0) {
          continue;
        }
        type = S_ISREG(entryInfo.st_mode)   ? DT_REG
               : S_ISDIR(entryInfo.st_mode) ? DT_DIR
                                            : DT_UNKNOWN;
      }
      if (type == DT_REG) level.files.emplace_back(name);
      if (type == DT_DIR) level.directories.emplace_back(name);
      errno = 0;
    }
    int err = errno;
    closedir(dir);
    if (err != 0) {
      fail(err, level.relative);
      return;
    }
    std::sort(level.files.begin(), level.files.end());
    std::sort(level.directories.begin(), level.directories.end());
    directory_ = std::move(fd);
    levels_.push_back(std::move(level));
  }

  // Ends the current level and returns to the one above.
  void leave() {
    std::string relative = std::move(levels_.back().relative);
    levels_.pop_back();
    if (levels_.empty()) {
      directory_.reset();
      return;
    }
    UniqueFd fd(
        openat(directory_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!fd.valid() || fstat(fd.get(), &info) != 0 ||
        identityFrom(info) != levels_.back().identity) {
      failure_ = shownPathOf(relative) + " was moved while it was walked";
      return;
    }
    directory_ = std::move(fd);
  }

  ShownPath shown_;
  std::vector<Level> levels_;
  UniqueFd directory_;  // the current level's directory
  std::string failure_;
};

}  // namespace

NativePassableFile::NativePassableFile(int fd, std::string shownAs)
    : fd_(fd), shownAs_(std::move(shownAs)) {}

int64_t NativePassableFile::readAt(uint64_t offset, char* buffer, size_t size,
                                   std::string* failure) const {
  for (;;) {
    ssize_t got = pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    *failure = std::string("reading failed: ") + std::strerror(errno);
    return -1;
  }
}

std::unique_ptr<RegularFileWalk> walkNativeRegularFiles(
    const std::string& native, const ShownPath& shown) {
  return std::make_unique<NativeWalk>(shown, native);
}

std::unique_ptr<PassableFile> openNativePassableFile(const std::string& native,
                                                     std::string_view shownAs,
                                                     std::string* failure) {
  int fd = openRegular(AT_FDCWD, native.c_str());
  if (fd < 0) {
    *failure = errno == 0 ? "not a regular file" : reasonFor(errno);
    return nullptr;
  }
  return std::make_unique<NativePassableFile>(fd, std::string(shownAs));
}

}  // namespace pellax
