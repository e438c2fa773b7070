/*
 * Lists the regular files of a directory that match a DOS pattern, either as DOS names with the
 * unsuitable ones kept apart, or as native paths. Both ways read through DirectoryReader, filter
 * by name and then by type, and sort, because readdir has no useful order. A directory that cannot
 * be opened looks the same as an empty one.
 */
#include "platform/dos_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_pattern.h"

namespace pellax {
namespace {

// An open directory stream, closed on every path.
class DirectoryReader {
 public:
  explicit DirectoryReader(const std::string& native)
      : dir_(opendir(native.empty() ? "." : native.c_str())) {}
  ~DirectoryReader() {
    if (dir_ != nullptr) closedir(dir_);
  }
  // A copy would close the same stream twice.
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  // Belongs to the stream, so callers must not close it.
  int fd() const { return dirfd(dir_); }
  // The entry may be overwritten by the next call, so names are copied before reading on.
  dirent* next() { return readdir(dir_); }

 private:
  DIR* dir_;
};

bool isRegularEntry(const DirectoryReader& reader, const dirent* entry,
                    bool followLinks) {
  // The type in the entry usually saves a stat. It is needed for file systems that report
  // DT_UNKNOWN, and for links when they are followed; a dangling link or a vanished entry then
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

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// The names of the directory's entries that keep(reader, entry) accepts, in
// the directory's order; nothing when the directory cannot be read.
template <typename Keep>
std::vector<std::string> matchingEntries(const std::string& nativeDirectory,
                                         Keep keep) {
  std::vector<std::string> names;
  DirectoryReader reader(nativeDirectory);
  if (!reader.isOpen()) return names;
  while (dirent* entry = reader.next()) {
    if (keep(reader, entry)) names.emplace_back(entry->d_name);
  }
  return names;
}

}  // namespace

void splitDosPattern(std::string_view dosPattern, std::string_view& directory,
                     std::string_view& pattern) {
  size_t split = 0;
  // "C:\X\*.CFG" splits into "C:\X\" and "*.CFG", "C:A.*" into "C:" and "A.*". Without drive or
  // separator the directory is empty. Both results are views into dosPattern and live no longer
  // than its characters.
  if (dosPattern.size() >= 2 && dosPattern[1] == ':') split = 2;
  for (size_t i = split; i < dosPattern.size(); ++i) {
    if (isSeparator(dosPattern[i])) split = i + 1;
  }
  directory = dosPattern.substr(0, split);
  pattern = dosPattern.substr(split);
}

std::vector<std::string> listDosNames(const std::string& nativeDirectory,
                                      std::string_view pattern, bool asStored) {
  return listDosDirectory(nativeDirectory, pattern, asStored).names;
}

DosListing listDosDirectory(const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored) {
  DosListing listing;
  DirectoryReader reader(nativeDirectory);
  if (!reader.isOpen()) return listing;
  while (dirent* entry = reader.next()) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !matchesDosPattern(pattern, name)) {
      continue;
    }
    // A matching file with a leading dot or a name DOS could not hold is reported in passedOver
    // rather than dropped.
    bool shown = name[0] != '.' && isDosName(name);
    if (!isRegularEntry(reader, entry, /*followLinks=*/false)) continue;
    (shown ? listing.names : listing.passedOver).emplace_back(name);
  }
  if (!asStored) {
    for (std::string& name : listing.names) {
      for (char& c : name) {
        // ASCII letters alone, whatever the locale; passedOver keeps its names as stored.
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  std::sort(listing.names.begin(), listing.names.end());
  // On a case-sensitive file system a.txt and A.TXT are now equal and become one name. unique
  // removes neighbours only, so the sort must come first.
  listing.names.erase(std::unique(listing.names.begin(), listing.names.end()),
                      listing.names.end());
  std::sort(listing.passedOver.begin(), listing.passedOver.end());
  return listing;
}

std::vector<std::string> listMatchingPaths(const std::string& nativeDirectory,
                                           std::string_view pattern) {
  std::vector<std::string> names = matchingEntries(
      nativeDirectory, [&](const DirectoryReader& reader, const dirent* entry) {
        std::string_view name(entry->d_name);
        // Unlike listDosDirectory, this accepts hidden and non-DOS names, follows links to regular
        // files and keeps the stored case.
        return name != "." && name != ".." &&
               matchesDosPattern(pattern, name) &&
               isRegularEntry(reader, entry, /*followLinks=*/true);
      });
  std::sort(names.begin(), names.end());
  std::string prefix = nativeDirectory.empty() || nativeDirectory == "."
                           ? std::string("./")
                           : nativeDirectory;
  // prefix is never empty here, so back() is valid. "/srv/c" gives "/srv/c/A.CFG", and an empty
  // directory gives "./A.CFG".
  if (prefix.back() != '/') prefix += '/';
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

}  // namespace pellax
