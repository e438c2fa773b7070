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
  DirectoryReader(const DirectoryReader&) = delete;
  DirectoryReader& operator=(const DirectoryReader&) = delete;

  bool isOpen() const { return dir_ != nullptr; }
  int fd() const { return dirfd(dir_); }
  dirent* next() { return readdir(dir_); }

 private:
  DIR* dir_;
};

bool isRegularEntry(const DirectoryReader& reader, const dirent* entry,
                    bool followLinks) {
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

}  // namespace

void splitDosPattern(std::string_view dosPattern, std::string_view& directory,
                     std::string_view& pattern) {
  size_t split = 0;
  if (dosPattern.size() >= 2 && dosPattern[1] == ':') split = 2;
  for (size_t i = split; i < dosPattern.size(); ++i) {
    if (isSeparator(dosPattern[i])) split = i + 1;
  }
  directory = dosPattern.substr(0, split);
  pattern = dosPattern.substr(split);
}

std::vector<std::string> listDosNames(const std::string& nativeDirectory,
                                      std::string_view pattern) {
  std::vector<std::string> names;
  DirectoryReader reader(nativeDirectory);
  if (!reader.isOpen()) return names;
  while (dirent* entry = reader.next()) {
    std::string_view name(entry->d_name);
    if (name[0] == '.' || !isDosName(name) ||
        !matchesDosPattern(pattern, name) ||
        !isRegularEntry(reader, entry, /*followLinks=*/false)) {
      continue;
    }
    std::string upper(name);
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    names.push_back(std::move(upper));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> listMatchingPaths(const std::string& nativeDirectory,
                                           std::string_view pattern) {
  std::vector<std::string> names;
  DirectoryReader reader(nativeDirectory);
  if (!reader.isOpen()) return names;
  while (dirent* entry = reader.next()) {
    std::string_view name(entry->d_name);
    if (name == "." || name == ".." || !matchesDosPattern(pattern, name) ||
        !isRegularEntry(reader, entry, /*followLinks=*/true)) {
      continue;
    }
    names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  std::string prefix = nativeDirectory.empty() || nativeDirectory == "."
                           ? std::string("./")
                           : nativeDirectory;
  if (prefix.back() != '/') prefix += '/';
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

}  // namespace pellax
