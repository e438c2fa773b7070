#include "platform/work_directory_emptying.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/dos_error.h"

namespace pellax {
namespace {

class Emptier {
 public:
  explicit Emptier(const std::vector<FileIdentity>& spare) : spare_(spare) {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) != nullptr) start_ = buffer;
  }

  void run() {
    int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail(errno, "");
    // A current directory that was removed under the run still opens, empty;
    // the next unpack would then write into nothing, so this ends the run.
    struct stat info;
    if (fstat(fd, &info) == 0 && info.st_nlink == 0) {
      close(fd);
      throwFileError(kErrPathNotFound, "emptying", ".", "(removed)");
    }
    emptyDirectory(fd, "");
  }

 private:
  bool spared(const struct stat& info) const {
    FileIdentity identity;
    identity.device = static_cast<uint64_t>(info.st_dev);
    identity.inode = static_cast<uint64_t>(info.st_ino);
    identity.valid = true;
    return std::find(spare_.begin(), spare_.end(), identity) != spare_.end();
  }

  [[noreturn]] void fail(int err, const std::string& relative) {
    std::string dosPath = relative;
    std::replace(dosPath.begin(), dosPath.end(), '/', '\\');
    if (dosPath.empty()) dosPath = ".";
    std::string native = start_;
    if (!relative.empty()) native += "/" + relative;
    throwFileError(dosErrorFromErrno(err), "deleting", dosPath, native);
  }

  // Empties the directory open as fd (and closes fd). relative: its path
  // from the start, "" for the start itself. Gives true when something was
  // spared in it.
  bool emptyDirectory(int fd, const std::string& relative) {
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
      int err = errno;
      close(fd);
      fail(err, relative);
    }
    // Names first, then removal, so the stream is never read while changing.
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir)) {
      std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    bool keptAny = false;
    try {
      for (const std::string& name : names) {
        if (!removeEntry(dirfd(dir), name, relative)) keptAny = true;
      }
    } catch (...) {
      closedir(dir);
      throw;
    }
    closedir(dir);
    return keptAny;
  }

  // Removes one entry of the directory open as parent; false when it (or
  // something in it) is spared.
  bool removeEntry(int parent, const std::string& name,
                   const std::string& relative) {
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return true;  // gone meanwhile
      fail(errno, path);
    }
    if (spared(info)) return false;
    if (!S_ISDIR(info.st_mode)) {
      if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) {
        fail(errno, path);
      }
      return true;
    }
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const mode_t opened = (info.st_mode & 07777) | S_IRWXU;
    int fd = openat(parent, name.c_str(), flags);
    if (fd < 0 && errno == EACCES) {
      // No read permission: give it by name (the entry was a directory, not
      // a link, a moment ago), then open again, still never through a link.
      if (fchmodat(parent, name.c_str(), opened, 0) != 0) fail(errno, path);
      fd = openat(parent, name.c_str(), flags);
    }
    if (fd < 0) fail(errno, path);
    if ((info.st_mode & S_IRWXU) != S_IRWXU && fchmod(fd, opened) != 0) {
      int err = errno;
      close(fd);
      fail(err, path);
    }
    if (emptyDirectory(fd, path)) return false;
    if (unlinkat(parent, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      fail(errno, path);
    }
    return true;
  }

  const std::vector<FileIdentity>& spare_;
  std::string start_;
};

}  // namespace

void emptyCurrentDirectoryTree(const std::vector<FileIdentity>& spare) {
  Emptier(spare).run();
}

}  // namespace pellax
