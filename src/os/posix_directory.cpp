/*
 * Lists a directory by reading its raw records with getdents64 and turning each into a name and a
 * kind, in the order the kernel gives them. A path is first opened as a descriptor, and both entry
 * points then share one read loop. The kind costs an extra system call only for records of type
 * DT_UNKNOWN.
 */
#include "os/posix_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "os/unique_fd.h"

namespace pellax {
namespace {

EntryKind kindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// The kind readdir gave; a look at the entry (never following it) where it
// gave none.
EntryKind kindOf(int fd, const dirent64& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::kRegular;
    case DT_DIR:
      return EntryKind::kDirectory;
    case DT_LNK:
      return EntryKind::kLink;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::kOther;
  }
  struct stat info;
  if (fstatat(fd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return EntryKind::kNone;  // gone meanwhile
  }
  return kindOfMode(info.st_mode);
}

}  // namespace

bool listDirectoryAt(int fd, std::vector<DirectoryEntry>* entries) {
  entries->clear();
  if (fd < 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  // Records are read in place through a dirent64 pointer, so the buffer needs that type's
  // alignment.
  alignas(dirent64) char buffer[32 * 1024];
  for (;;) {
    ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Earlier batches may have added entries; a failure midway must not leave a partial list.
      entries->clear();
      return false;
    }
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // Records vary in length. Stepping on before the checks below lets each continue move to the
      // next record.
      at += entry->d_reclen;
      std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      EntryKind kind = kindOf(fd, *entry);
      if (kind == EntryKind::kNone) continue;
      entries->push_back({std::string(name), kind});
    }
  }
}

bool listNativeDirectory(const std::string& path,
                         std::vector<DirectoryEntry>* entries) {
  UniqueFd fd;
  do {
    // O_DIRECTORY makes the open fail on anything but a directory.
    fd.reset(open(path.empty() ? "." : path.c_str(),
                  O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } while (!fd.valid() && errno == EINTR);
  if (!fd.valid()) {
    entries->clear();
    return false;
  }
  return listDirectoryAt(fd.get(), entries);
}

}  // namespace pellax
