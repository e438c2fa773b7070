#include "os/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "dos/dos_pattern.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// Reads a directory's entries in blocks, straight from the system: either
// a directory it opens itself (and closes), or one held elsewhere, which it
// reads from its start and leaves open.
class DirectoryReader {
 public:
  explicit DirectoryReader(const std::string& native)
      : owned_(open(native.empty() ? "." : native.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
        fd_(owned_.get()) {}
  explicit DirectoryReader(int heldFd)
      : fd_(lseek(heldFd, 0, SEEK_SET) == 0 ? heldFd : -1) {}

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The next entry; nullptr at the end (or when the directory cannot be
  // read further).
  const dirent64* next() {
    // The entry returned points into buffer_ and lasts only until a later call refills it. With
    // records of 24, 24 and 32 bytes in a block of 80, at_ goes 0, 24, 48, 80, and at 80 the next
    // block is read.
    while (at_ >= size_) {
      if (done_) return nullptr;
      ssize_t got = getdents64(fd_, buffer_, sizeof buffer_);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        done_ = true;
        return nullptr;
      }
      size_ = got;
      at_ = 0;
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_ + at_);
    at_ += entry->d_reclen;
    return entry;
  }

 private:
  UniqueFd owned_;  // the directory it opened itself; none for a held one
  int fd_;          // the directory read: owned_'s, or the held one
  alignas(dirent64) char buffer_[32 * 1024];
  ssize_t size_ = 0;
  ssize_t at_ = 0;
  bool done_ = false;
};

bool isRegularEntry(const DirectoryReader& reader, const dirent64* entry,
                    bool followLinks) {
  // The type in the entry saves a system call. fstatat is needed only where the file system gives
  // DT_UNKNOWN, or for a link that is to be followed; an entry gone by then, or a dangling link,
  // counts as not regular.
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN &&
      !(followLinks && entry->d_type == DT_LNK)) {
    return false;
  }
  struct stat info;
  int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
  return fstatat(reader.fd(), entry->d_name, &info, flags) == 0 &&
         S_ISREG(info.st_mode);
}

// The names of the directory's entries that keep(reader, entry) accepts, in
// the directory's order; nothing when the directory cannot be read.
template <typename Keep>
std::vector<std::string> matchingEntries(const std::string& nativeDirectory,
                                         Keep keep) {
  std::vector<std::string> names;
  DirectoryReader reader(nativeDirectory);
  if (!reader.isOpen()) return names;
  while (const dirent64* entry = reader.next()) {
    if (keep(reader, entry)) names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

std::vector<std::string> listDosNames(const std::string& nativeDirectory,
                                      std::string_view pattern, bool asStored) {
  return listDosDirectory(nativeDirectory, pattern, asStored).names;
}

namespace {

DosListing listDosEntries(DirectoryReader& reader, std::string_view pattern,
                          bool asStored) {
  DosListing listing;
  if (!reader.isOpen()) return listing;
  while (const dirent64* entry = reader.next()) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !matchesDosPattern(pattern, name)) {
      continue;
    }
    // The name tests come first because this one may cost a system call for an entry.
    if (!isRegularEntry(reader, entry, /*followLinks=*/false)) continue;
    addListedFile(listing, name);
  }
  finishListing(listing, asStored);
  return listing;
}

}  // namespace

DosListing listDosDirectory(const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored) {
  DirectoryReader reader(nativeDirectory);
  return listDosEntries(reader, pattern, asStored);
}

DosListing listDosDirectoryAt(int directoryFd, std::string_view pattern,
                              bool asStored) {
  DirectoryReader reader(directoryFd);
  return listDosEntries(reader, pattern, asStored);
}

std::vector<std::string> listMatchingPaths(const std::string& nativeDirectory,
                                           std::string_view pattern) {
  std::vector<std::string> names = matchingEntries(
      nativeDirectory,
      [&](const DirectoryReader& reader, const dirent64* entry) {
        std::string_view name(entry->d_name);
        return name != "." && name != ".." &&
               matchesDosPattern(pattern, name) &&
               isRegularEntry(reader, entry, /*followLinks=*/true);
      });
  // Sorting before the prefix goes on gives the same order, as all names get the same one.
  std::sort(names.begin(), names.end());
  // Both "" and "." become "./", "/" stays as it is, and "in" becomes "in/", so A.ZIP gives
  // "in/A.ZIP".
  std::string prefix = nativeDirectory.empty() || nativeDirectory == "."
                           ? std::string("./")
                           : nativeDirectory;
  if (prefix.back() != '/') prefix += '/';
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

}  // namespace pellax
