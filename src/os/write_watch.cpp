#include "os/write_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <utility>

#include "os/steady_clock.h"

namespace pellax {
namespace {

// Opens the directory relative beneath root with no link anywhere on the
// way, so that a tree changed under the look never leads it outside. An
// invalid descriptor with *err set when it cannot be opened.
UniqueFd openBeneath(int root, const std::string& relative, int* err) {
  struct open_how how = {};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename elsewhere on the system raced the resolution.
  for (int attempt = 0; attempt < 4; ++attempt) {
    long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    if (errno != EAGAIN && errno != EINTR) break;
  }
  *err = errno;
  return UniqueFd();
}

// One look's count over one or more roots: a directory at a time, depth
// first, each reached from its root by its path.
class Measurer {
 public:
  explicit Measurer(uint64_t stopAfterEntries) : stopAfter_(stopAfterEntries) {}

  void measureRoot(int root) {
    std::vector<std::string> pending = {"."};
    while (!pending.empty() && total_.complete) {
      std::string relative = std::move(pending.back());
      pending.pop_back();
      int err = 0;
      UniqueFd directory = openBeneath(root, relative, &err);
      if (!directory.valid()) {
        // Gone, or no longer a directory: what stands there now is counted
        // by the next look.
        if (err != ENOENT && err != ENOTDIR && err != ELOOP) unreadable();
        continue;
      }
      readDirectory(std::move(directory), relative, &pending);
    }
  }

  const TreeMeasure& total() const { return total_; }

 private:
  void readDirectory(UniqueFd fd, const std::string& relative,
                     std::vector<std::string>* pending) {
    const int at = fd.get();
    DIR* dir = fdopendir(at);
    if (dir == nullptr) {
      unreadable();
      return;
    }
    fd.release();
    for (;;) {
      errno = 0;
      struct dirent* entry = readdir(dir);
      if (entry == nullptr) {
        if (errno != 0) unreadable();
        break;
      }
      std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat info;
      if (fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;
        unreadable();
        break;
      }
      if (!count(info)) break;
      if (S_ISDIR(info.st_mode)) {
        pending->push_back(relative + "/" + std::string(name));
      }
    }
    closedir(dir);
  }

  // Adds the entry; false once the look must stop.
  bool count(const struct stat& info) {
    ++total_.entries;
    if (stopAfter_ > 0 && total_.entries > stopAfter_) {
      total_.complete = false;
      return false;
    }
    // A directory cannot have a second name; a file with more than one
    // holds its blocks once.
    if (!S_ISDIR(info.st_mode) && info.st_nlink > 1 &&
        !linked_.emplace(info.st_dev, info.st_ino).second) {
      return true;
    }
    uint64_t size =
        S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
    uint64_t allocated = static_cast<uint64_t>(info.st_blocks) * 512;
    total_.bytes += std::max(size, allocated);
    return true;
  }

  void unreadable() {
    total_.complete = false;
    total_.unreadable = true;
  }

  uint64_t stopAfter_;
  TreeMeasure total_;
  std::set<std::pair<dev_t, ino_t>> linked_;
};

}  // namespace

TreeMeasure measureTrees(const std::vector<int>& roots,
                         uint64_t stopAfterEntries) {
  Measurer measurer(stopAfterEntries);
  for (int root : roots) {
    measurer.measureRoot(root);
    if (!measurer.total().complete) break;
  }
  return measurer.total();
}

WriteWatch::WriteWatch(const WriteBounds& bounds,
                       const std::vector<std::string>& roots,
                       WatchedWrites watched)
    : bounds_(bounds) {
  for (const std::string& root : roots) {
    UniqueFd fd(open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) rootMissing_ = true;
    roots_.push_back(std::move(fd));
  }
  if (watched == WatchedWrites::kAdded && !rootMissing_) {
    std::vector<int> fds;
    for (const UniqueFd& root : roots_) fds.push_back(root.get());
    baseline_ = measureTrees(fds, 0);
    // What could not be measured cannot be bounded.
    if (!baseline_.complete) rootMissing_ = true;
  }
}

WatchStop WriteWatch::lookIfDue(double now) {
  if (now < nextLook_) return WatchStop::kNone;
  if (rootMissing_) {
    nextLook_ = now + kLookSeconds;
    return WatchStop::kUnreadable;
  }
  std::vector<int> roots;
  for (const UniqueFd& root : roots_) roots.push_back(root.get());
  const uint64_t entryLimit =
      bounds_.entries > 0 ? baseline_.entries + bounds_.entries : 0;
  TreeMeasure measure = measureTrees(roots, entryLimit);
  double took = steadySeconds() - now;
  nextLook_ = now + took + std::max(kLookSeconds, kLookCostFactor * took);
  largest_.bytes = std::max(largest_.bytes, measure.bytes);
  largest_.entries = std::max(largest_.entries, measure.entries);
  if (measure.unreadable) return WatchStop::kUnreadable;
  if (entryLimit > 0 && measure.entries > entryLimit) {
    return WatchStop::kEntries;
  }
  // Entries removed since the baseline free their bytes, not more
  // allowance.
  const uint64_t added = measure.entries > baseline_.entries
                             ? measure.entries - baseline_.entries
                             : 0;
  if (bounds_.bytes > 0 && measure.bytes > baseline_.bytes + bounds_.bytes +
                                               kEntryAllowance * added) {
    return WatchStop::kBytes;
  }
  return WatchStop::kNone;
}

double WriteWatch::secondsUntilLook(double now) const {
  return std::max(0.0, nextLook_ - now);
}

}  // namespace pellax
