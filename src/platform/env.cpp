#include "platform/env.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/dos_error.h"
#include "platform/dos_listing.h"
#include "platform/entry_removal.h"

namespace pellax {

void Env::makeDirectory(std::string_view dosPath) {
  std::string native = nativePath(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosPath, native);
  }
  if (mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err, err != ENOENT), "creating directory",
                   dosPath, native);
  }
}

std::string Env::makeNewDirectory(std::string_view dosParent,
                                  std::string_view stem) {
  std::string parent = nativePath(dosParent);
  if (parent.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosParent, parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n);
    std::string native = parent + "/" + name;
    // mkdir never follows a link that stands under the name.
    if (mkdir(native.c_str(), 0777) == 0) return name;
    int err = errno;
    if (err != EEXIST) {
      throwFileError(dosErrorFromErrno(err, err != ENOENT),
                     "creating directory", std::string(dosParent) + "\\" + name,
                     native);
    }
  }
}

void Env::removeLinksAndSpecialFiles(std::string_view dosDirectory) {
  std::string native = nativePath(dosDirectory);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosDirectory, native);
  }
  removeSpecialEntriesBeneath(native, dosDirectory);
}

void Env::removeEntryNamed(std::string_view dosPath) {
  std::string_view directory, name;
  splitDosPattern(dosPath, directory, name);
  if (name.empty()) return;
  std::string native = directory.empty() ? "." : nativePath(directory);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosPath, native);
  }
  removeEverySpelling(native, name, directory);
}

std::vector<std::string> Env::listFilesAsStored(std::string_view dosPattern) {
  std::string_view directory, pattern;
  splitDosPattern(dosPattern, directory, pattern);
  std::string native = directory.empty() ? "." : nativePath(directory);
  if (native.empty()) return {};
  return listDosNames(native, pattern, /*asStored=*/true);
}

}  // namespace pellax
