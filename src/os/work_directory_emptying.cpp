#include "os/work_directory_emptying.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "os/native_paths.h"
#include "os/posix_file.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// Descriptors held open for the deepest levels of the walk, besides the
// start's own; shallower levels are closed and opened again on the way back.
constexpr size_t kOpenLevels = 8;

// Passes over the tree before giving up when something keeps changing it.
constexpr int kMaxPasses = 64;

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory of the path from the start to where the walk is.
struct Level {
  UniqueFd fd;  // none while closed, and none for the start (startFd_)
  FileIdentity identity;
  std::string name;                // its name in the level above
  std::vector<std::string> names;  // its entries, read when entered
  size_t next = 0;                 // the next entry to remove
  bool keptAny = false;            // something in it was spared
};

// A pass ends early when the tree changed under it in a way that could
// take the walk elsewhere; the next pass starts from the top again.
struct Changed {};

class Emptier {
 public:
  // Empties the current directory; shown names its entries in reports.
  Emptier(const std::vector<FileIdentity>& spare, ShownPath shown)
      : spare_(spare), shown_(std::move(shown)), start_(currentDirectory()) {}

  // Empties the directory open as heldFd, which stays open; native names it
  // in reports.
  Emptier(const std::vector<FileIdentity>& spare, ShownPath shown, int heldFd,
          std::string native)
      : spare_(spare),
        shown_(std::move(shown)),
        start_(std::move(native)),
        heldFd_(heldFd) {}

  void run() {
    if (heldFd_ < 0) {
      openedStart_.reset(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    startFd_ = heldFd_ >= 0 ? heldFd_ : openedStart_.get();
    if (startFd_ < 0) fail(errno, "");
    struct stat info;
    if (fstat(startFd_, &info) != 0) fail(errno, "");
    // A current directory that was removed under the run still opens, empty;
    // the next unpack would then write into nothing, so this ends the run.
    if (info.st_nlink == 0) {
      throwSystemError(SystemError::Kind::kMissingDirectory, ENOENT, "emptying",
                       "(removed)", ".");
    }
    startIdentity_ = identityFrom(info);
    for (int pass = 1;; ++pass) {
      try {
        emptyOnce();
        return;
      } catch (const Changed&) {
        levels_.clear();
        if (pass == kMaxPasses) fail(EBUSY, "");
      }
    }
  }

 private:
  // One walk over the whole tree, depth first. Throws Changed when an entry
  // vanished or was replaced while the walk went on, and when a level could
  // not be found again as it was.
  void emptyOnce() {
    changed_ = false;
    levels_.clear();
    if (lseek(startFd_, 0, SEEK_SET) < 0) fail(errno, "");
    Level start;
    start.identity = startIdentity_;
    start.names = readNames(startFd_, "");
    levels_.push_back(std::move(start));
    lowestOpen_ = 1;
    for (;;) {
      Level& top = levels_.back();
      if (top.next < top.names.size()) {
        std::string name = top.names[top.next++];
        removeEntry(name);
        continue;
      }
      if (levels_.size() == 1) break;
      leaveLevel();
    }
    levels_.clear();
    // Something moved meanwhile may have come into a part already walked.
    if (changed_) throw Changed();
  }

  // Removes the entry of the deepest level, or enters it when it is a
  // directory.
  void removeEntry(const std::string& name) {
    Level& parent = levels_.back();
    struct stat info;
    if (fstatat(fdOf(parent), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return noteChange();  // gone meanwhile
      fail(errno, pathOf(name));
    }
    if (spared(info)) {
      parent.keptAny = true;
      return;
    }
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(fdOf(parent), name.c_str(), 0) != 0) {
        if (errno == ENOENT || errno == EISDIR) return noteChange();
        fail(errno, pathOf(name));
      }
      return;
    }
    const mode_t opened = (info.st_mode & 07777) | S_IRWXU;
    const int parentFd = fdOf(parent);
    UniqueFd fd(openat(parentFd, name.c_str(), kDirectoryFlags));
    if (!fd.valid() && errno == EACCES) {
      // No read permission: give it (never through a link), then open again.
      if (fchmodat(parentFd, name.c_str(), opened, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT || errno == EOPNOTSUPP) return noteChange();
        fail(errno, pathOf(name));
      }
      fd.reset(openat(parentFd, name.c_str(), kDirectoryFlags));
    }
    if (!fd.valid()) {
      // Gone, or replaced by a file or a link, since it was looked at.
      if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) {
        return noteChange();
      }
      fail(errno, pathOf(name));
    }
    struct stat now;
    if (fstat(fd.get(), &now) != 0 || identityFrom(now) != identityFrom(info)) {
      return noteChange();  // another directory took the name
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU && fchmod(fd.get(), opened) != 0) {
      fail(errno, pathOf(name));
    }
    Level level;
    level.fd = std::move(fd);
    level.identity = identityFrom(now);
    level.name = name;
    levels_.push_back(std::move(level));
    levels_.back().names = readNames(levels_.back().fd.get(), pathOf(""));
    // Keep at most kOpenLevels descriptors below the start.
    if (levels_.size() - lowestOpen_ > kOpenLevels) {
      levels_[lowestOpen_].fd.reset();
      ++lowestOpen_;
    }
  }

  // The deepest level is done: removes it unless it keeps something, and
  // makes its parent the deepest, opening it again when it was closed.
  void leaveLevel() {
    Level child = std::move(levels_.back());
    levels_.pop_back();
    Level& parent = levels_.back();
    const size_t parentIndex = levels_.size() - 1;
    if (fdOf(parent) < 0) {
      // Found from the child and checked by identity, so the walk goes back
      // to the very directory it came from, or starts again.
      UniqueFd fd(openat(child.fd.get(), "..", kDirectoryFlags));
      struct stat info;
      bool same = fd.valid() && fstat(fd.get(), &info) == 0 &&
                  identityFrom(info) == parent.identity;
      child.fd.reset();
      if (!same) throw Changed();
      parent.fd = std::move(fd);
      lowestOpen_ = parentIndex;
    } else {
      child.fd.reset();
    }
    if (child.keptAny) {
      parent.keptAny = true;
      return;
    }
    if (unlinkat(fdOf(parent), child.name.c_str(), AT_REMOVEDIR) != 0) {
      // Gone, or something came into it meanwhile.
      if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST) {
        return noteChange();
      }
      fail(errno, pathOf(child.name));
    }
  }

  // The names in the directory open as fd, "." and ".." left out.
  std::vector<std::string> readNames(int fd, const std::string& relative) {
    std::vector<std::string> names;
    char buffer[16384];
    for (;;) {
      ssize_t got = getdents64(fd, buffer, sizeof buffer);
      if (got < 0) fail(errno, relative);
      if (got == 0) break;
      for (ssize_t at = 0; at < got;) {
        auto* entry = reinterpret_cast<struct dirent64*>(buffer + at);
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
        at += entry->d_reclen;
      }
    }
    return names;
  }

  bool spared(const struct stat& info) const {
    return std::find(spare_.begin(), spare_.end(), identityFrom(info)) !=
           spare_.end();
  }

  void noteChange() { changed_ = true; }

  // The path from the start of an entry of the deepest level ("" for the
  // level itself).
  std::string pathOf(const std::string& name) const {
    std::string path;
    for (size_t i = 1; i < levels_.size(); ++i) {
      if (!path.empty()) path += '/';
      path += levels_[i].name;
    }
    if (!name.empty()) {
      if (!path.empty()) path += '/';
      path += name;
    }
    return path;
  }

  // The descriptor of a level of levels_: the start's for the first.
  int fdOf(const Level& level) const {
    return &level == &levels_.front() ? startFd_ : level.fd.get();
  }

  [[noreturn]] void fail(int err, const std::string& relative) {
    std::string shownAs = shown_.beneath(relative);
    if (shownAs.empty()) shownAs.assign(1, '.');
    std::string native = start_;
    if (!relative.empty()) native += "/" + relative;
    throwErrno(err, "deleting", native, shownAs);
  }

  const std::vector<FileIdentity>& spare_;
  ShownPath shown_;
  std::string start_;
  int heldFd_ = -1;
  UniqueFd openedStart_;  // the start when it was opened here, not held
  int startFd_ = -1;      // the start: heldFd_ or openedStart_
  FileIdentity startIdentity_;
  std::vector<Level> levels_;  // levels_[0] is the start
  size_t lowestOpen_ = 1;      // levels from here on are open
  bool changed_ = false;
};

}  // namespace

void emptyCurrentDirectoryTree(const std::vector<FileIdentity>& spare,
                               const ShownPath& shown) {
  Emptier(spare, shown).run();
}

void emptyHeldDirectoryTree(int directoryFd, const std::string& native,
                            const std::vector<FileIdentity>& spare,
                            char separator) {
  Emptier(spare, ShownPath{"", separator}, directoryFd, native).run();
}

}  // namespace pellax
