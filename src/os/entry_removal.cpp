#include "os/entry_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "base/native_path.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

enum class Sweep {
  kSpecialEntries,  // links, FIFOs, sockets, devices; files and directories
                    // stay
  kEverything,      // every entry; a directory once it is empty
  kTakeBack,        // every entry stays, made the caller's again
};

struct Entry {
  std::string name;
  unsigned char type;  // DT_*, as readdir gave it
};

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

unsigned char typeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return DT_DIR;
  if (S_ISREG(mode)) return DT_REG;
  return DT_LNK;  // any other kind is dealt with as a link is
}

std::string joinRelative(const std::string& base, const std::string& name) {
  return base.empty() ? name : base + "/" + name;
}

// The entries of the directory open as fd, "." and ".." left out, read
// from its start through fd itself (no second descriptor). Empty with *err
// set when the directory cannot be read.
std::vector<Entry> readEntries(int fd, int* err) {
  std::vector<Entry> entries;
  *err = 0;
  if (lseek(fd, 0, SEEK_SET) < 0) {
    *err = errno;
    return entries;
  }
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *err = errno;
      entries.clear();
      return entries;
    }
    if (got == 0) return entries;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      entries.push_back({std::string(name), entry->d_type});
    }
  }
}

class TreeSweeper {
 public:
  TreeSweeper(Sweep sweep, ShownPath shown, std::string nativeBase,
              std::vector<std::string>* topFiles = nullptr,
              std::vector<std::string>* allFiles = nullptr,
              uint64_t* entries = nullptr)
      : sweep_(sweep),
        shown_(std::move(shown)),
        nativeBase_(std::move(nativeBase)),
        topFiles_(topFiles),
        allFiles_(allFiles),
        entries_(entries) {}

  // With kTakeBack: the ID whose entries a link from outside cannot be
  // (what the unpacker made itself).
  void setUnpacker(uid_t unpacker) { unpacker_ = unpacker; }

  // Sweeps everything beneath the directory open as top, whose path below
  // the base is relative ("" for the base itself). The top itself stays; its
  // descriptor is closed on the way down, and the walk comes back up by "..",
  // checked against the identity it left.
  void sweepTree(UniqueFd top, const std::string& relative) {
    sweep(std::move(top), -1, relative);
  }

  // sweepTree of a top held open elsewhere (never closed here): the very
  // directory by construction, so the walk comes back to it by its
  // descriptor, not by "..".
  void sweepHeldTree(int heldTop, const std::string& relative) {
    sweep(UniqueFd(), heldTop, relative);
  }

  // Removes the entry name of the directory open as parent, whatever it is,
  // a directory with everything beneath it.
  void removeWhole(int parent, const std::string& name) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      fail(errno, name);
    }
    if (!S_ISDIR(info.st_mode)) {
      unlinkEntry(parent, name, name);
      return;
    }
    UniqueFd child = enter(parent, name, name);
    if (!child.valid()) return;
    sweepTree(std::move(child), name);
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail(errno, name);
    }
  }

  // With it, shown names the first component of every relative path (the
  // entry that removeWhole removes), not the base: the reports name what
  // is beneath that entry by it.
  void setShownIsFirstComponent() { shownIsFirst_ = true; }

  [[noreturn]] void fail(int err, const std::string& relative) const {
    std::string native = nativeBase_;
    if (!relative.empty()) native += "/" + relative;
    std::string_view below = relative;
    if (shownIsFirst_) {
      size_t slash = below.find('/');
      below = slash == std::string_view::npos ? std::string_view()
                                              : below.substr(slash + 1);
    }
    throwErrno(err, "deleting", native, shown_.beneath(below));
  }

 private:
  // Sweeps beneath a top that is either owned or held (heldTop >= 0).
  void sweep(UniqueFd ownedTop, int heldTop, const std::string& relative) {
    std::vector<Level> levels;
    // The descriptor of the level being swept; none while that is a held
    // top.
    UniqueFd current = std::move(ownedTop);
    auto at = [&] { return current.valid() ? current.get() : heldTop; };
    levels.push_back(openLevel(at(), relative, "", /*identify=*/heldTop < 0));
    for (;;) {
      if (!levels.back().directories.empty()) {
        Level& level = levels.back();
        std::string name = std::move(level.directories.back());
        level.directories.pop_back();
        std::string path = joinRelative(level.relative, name);
        UniqueFd child = enter(at(), name, path);
        if (!child.valid()) continue;
        Level next = openLevel(child.get(), path, name);
        current = std::move(child);
        levels.push_back(std::move(next));
        continue;
      }
      if (levels.size() == 1) return;
      Level done = std::move(levels.back());
      levels.pop_back();
      if (levels.size() == 1 && heldTop >= 0) {
        current.reset();
        removeDone(heldTop, done);
        continue;
      }
      UniqueFd parent(openat(current.get(), "..", kDirectoryFlags));
      if (!parent.valid()) fail(errno, done.relative);
      struct stat info;
      if (fstat(parent.get(), &info) != 0) fail(errno, done.relative);
      // Moved under the walk: ".." is not where the walk came from, and
      // going on would leave the tree.
      if (info.st_dev != levels.back().device ||
          info.st_ino != levels.back().inode) {
        fail(ENOENT, done.relative);
      }
      current = std::move(parent);
      removeDone(current.get(), done);
    }
  }

  struct Level {
    uint64_t device = 0;
    uint64_t inode = 0;
    std::string relative;                  // below the base
    std::string name;                      // in its parent
    std::vector<std::string> directories;  // subdirectories still to enter
  };

  // A subdirectory whose level is done goes, in a sweep of everything.
  void removeDone(int parent, const Level& done) {
    if (sweep_ == Sweep::kEverything &&
        unlinkat(parent, done.name.c_str(), AT_REMOVEDIR) != 0 &&
        errno != ENOENT) {
      fail(errno, done.relative);
    }
  }

  // The level of the directory open as fd: its identity (with identify;
  // needed to come back to it by ".."), and its entries dealt with but for
  // the subdirectories, which it gives.
  Level openLevel(int fd, const std::string& relative, const std::string& name,
                  bool identify = true) {
    Level level;
    struct stat info;
    if (identify) {
      if (fstat(fd, &info) != 0) fail(errno, relative);
      level.device = static_cast<uint64_t>(info.st_dev);
      level.inode = static_cast<uint64_t>(info.st_ino);
    }
    level.relative = relative;
    level.name = name;
    int err = 0;
    std::vector<Entry> entries = readEntries(fd, &err);
    if (err != 0) fail(err, relative);
    for (Entry& entry : entries) {
      std::string path = joinRelative(relative, entry.name);
      unsigned char type = entry.type;
      if (type == DT_UNKNOWN) {
        if (fstatat(fd, entry.name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno == ENOENT) continue;
          fail(errno, path);
        }
        type = typeOfMode(info.st_mode);
      }
      if (entries_ != nullptr) ++*entries_;
      if (type == DT_DIR) {
        level.directories.push_back(std::move(entry.name));
        continue;
      }
      if (sweep_ == Sweep::kTakeBack) {
        takeBackEntry(fd, entry.name, path);
        continue;
      }
      if (type != DT_REG || sweep_ == Sweep::kEverything) {
        unlinkEntry(fd, entry.name, path);
        continue;
      }
      if (stripRights_) stripRights(fd, entry.name, path);
      if (allFiles_ != nullptr) {
        allFiles_->push_back(std::move(path));
      } else if (topFiles_ != nullptr && relative.empty()) {
        topFiles_->push_back(std::move(entry.name));
      }
    }
    return level;
  }

  // Opens the subdirectory name of the directory open as parent, never
  // through a link, and gives it owner read, write and search permission.
  // An invalid descriptor when it is gone, or is no longer a directory (it
  // is then dealt with as the entry it now is).
  UniqueFd enter(int parent, const std::string& name,
                 const std::string& relative) {
    UniqueFd child(openat(parent, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (!child.valid() && errno == EACCES) {
      grantAccess(parent, name, relative);
      child.reset(openat(parent, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    }
    if (!child.valid()) {
      if (errno == ENOENT) return child;
      if (errno == ELOOP || errno == ENOTDIR) {
        struct stat info;
        if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            (sweep_ == Sweep::kEverything || !S_ISREG(info.st_mode))) {
          unlinkEntry(parent, name, relative);
        }
        return child;
      }
      fail(errno, relative);
    }
    struct stat info;
    if (fstat(child.get(), &info) != 0) fail(errno, relative);
    if (sweep_ == Sweep::kTakeBack) {
      // Before its entries are read: from here on no one else may change
      // them.
      if (fchown(child.get(), geteuid(), getegid()) != 0 ||
          fchmod(child.get(), S_IRWXU) != 0) {
        fail(errno, relative);
      }
      return child;
    }
    mode_t mode = (info.st_mode & 07777) | S_IRWXU;
    if (stripRights_) mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
    if (mode != (info.st_mode & 07777) && fchmod(child.get(), mode) != 0) {
      fail(errno, relative);
    }
    return child;
  }

  // Gives owner permissions to a directory that cannot be opened for
  // reading, by a descriptor that names the entry itself (never a link's
  // target): only a directory is changed.
  void grantAccess(int parent, const std::string& name,
                   const std::string& relative) {
    UniqueFd path(
        openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (!path.valid() || fstat(path.get(), &info) != 0) fail(errno, relative);
    if (!S_ISDIR(info.st_mode)) return;
    std::string byDescriptor = "/proc/self/fd/" + std::to_string(path.get());
    if (chmod(byDescriptor.c_str(), (info.st_mode & 07777) | S_IRWXU) != 0) {
      fail(errno, relative);
    }
  }

  // Takes the set-user-ID and set-group-ID bits and the file capabilities
  // off the regular file name of the directory open as parent: nothing an
  // unpacker left gains rights when it runs.
  void stripRights(int parent, const std::string& name,
                   const std::string& relative) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      return;
    }
    if ((info.st_mode & (S_ISUID | S_ISGID)) != 0 &&
        fchmodat(parent, name.c_str(),
                 info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID),
                 0) != 0) {
      fail(errno, relative);
    }
    std::string path = "/proc/self/fd/" + std::to_string(parent) + "/" + name;
    if (lremovexattr(path.c_str(), "security.capability") != 0 &&
        errno != ENODATA && errno != ENOTSUP) {
      fail(errno, relative);
    }
  }

  // Makes the entry name (no directory) of the directory open as parent
  // the caller's: a regular file then readable by all and writable by its
  // owner alone, without set-ID bits or file capabilities. An entry with
  // more links than this one that the unpacker does not own is never
  // changed: one that others may write or that is not the caller's is a
  // link to a file from outside, removed.
  void takeBackEntry(int parent, const std::string& name,
                     const std::string& relative) {
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return;
      fail(errno, relative);
    }
    if (info.st_nlink > 1 && info.st_uid != unpacker_) {
      // Taken back already under another of its names, or from outside
      // but out of others' reach: left as it is.
      const mode_t open = S_ISUID | S_ISGID | S_IWGRP | S_IWOTH;
      if (!(S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
            (info.st_mode & open) == 0)) {
        unlinkEntry(parent, name, relative);
      }
      return;
    }
    if (fchownat(parent, name.c_str(), geteuid(), getegid(),
                 AT_SYMLINK_NOFOLLOW) != 0) {
      fail(errno, relative);
    }
    if (!S_ISREG(info.st_mode)) return;
    // A regular file, in a directory no one else may change: no link to
    // follow.
    if (fchmodat(parent, name.c_str(), (info.st_mode & 0111) | 0644, 0) != 0) {
      fail(errno, relative);
    }
    std::string path = "/proc/self/fd/" + std::to_string(parent) + "/" + name;
    if (lremovexattr(path.c_str(), "security.capability") != 0 &&
        errno != ENODATA && errno != ENOTSUP) {
      fail(errno, relative);
    }
  }

  void unlinkEntry(int parent, const std::string& name,
                   const std::string& relative) {
    if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
      fail(errno, relative);
    }
  }

  Sweep sweep_;
  ShownPath shown_;
  bool shownIsFirst_ = false;
  std::string nativeBase_;
  std::vector<std::string>* topFiles_;  // the top's regular files; or none
  std::vector<std::string>* allFiles_;  // every regular file; or none
  uint64_t* entries_;  // counts every entry met, of any kind; or none
  uid_t unpacker_ = static_cast<uid_t>(-1);
  // As root, what a confined program left may have been given rights
  // (RUNAS): they are taken off.
  bool stripRights_ = sweep_ == Sweep::kSpecialEntries && geteuid() == 0;
};

UniqueFd openTop(const TreeSweeper& sweeper, const std::string& native) {
  // The directory itself is the sysop's: links on its way are followed.
  UniqueFd top(open(native.c_str(), kDirectoryFlags));
  if (!top.valid()) sweeper.fail(errno, "");
  return top;
}

}  // namespace

void removeSpecialEntriesBeneath(const std::string& nativeDirectory,
                                 const ShownPath& shown) {
  TreeSweeper sweeper(Sweep::kSpecialEntries, shown, nativeDirectory);
  sweeper.sweepTree(openTop(sweeper, nativeDirectory), "");
}

void removeSpecialEntriesBeneathHeld(int directoryFd,
                                     const std::string& nativeDirectory,
                                     const ShownPath& shown,
                                     std::vector<std::string>* topFiles) {
  TreeSweeper sweeper(Sweep::kSpecialEntries, shown, nativeDirectory, topFiles);
  sweeper.sweepHeldTree(directoryFd, "");
}

void removeSpecialEntriesBeneathHeldAt(int directoryFd,
                                       const std::string& relative,
                                       const std::string& nativeDirectory,
                                       const ShownPath& shown,
                                       std::vector<std::string>* files,
                                       uint64_t* entries) {
  TreeSweeper sweeper(Sweep::kSpecialEntries, shown, nativeDirectory, nullptr,
                      files, entries);
  if (relative.empty()) {
    sweeper.sweepHeldTree(directoryFd, "");
    return;
  }
  UniqueFd top(
      openat(directoryFd, relative.c_str(), kDirectoryFlags | O_NOFOLLOW));
  if (!top.valid()) sweeper.fail(errno, relative);
  sweeper.sweepTree(std::move(top), relative);
}

void takeBackTreeBeneathHeld(int directoryFd,
                             const std::string& nativeDirectory,
                             uid_t unpacker) {
  TreeSweeper sweeper(Sweep::kTakeBack, ShownPath{nativeDirectory, '/'},
                      nativeDirectory);
  sweeper.setUnpacker(unpacker);
  sweeper.sweepHeldTree(directoryFd, "");
}

void removeTreeAt(const std::string& native, const ShownPath& shown) {
  std::string parent = nativeParentOf(native);
  std::string name(nativeNameOf(native));
  TreeSweeper sweeper(Sweep::kEverything, shown, parent);
  sweeper.setShownIsFirstComponent();
  UniqueFd directory(open(parent.c_str(), kDirectoryFlags));
  if (!directory.valid()) sweeper.fail(errno, name);
  sweeper.removeWhole(directory.get(), name);
}

}  // namespace pellax
