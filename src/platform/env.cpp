#include "platform/env.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_error.h"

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

bool Env::isExecutableFile(std::string_view dosPath) {
  std::string native = nativePath(dosPath);
  struct stat info;
  return !native.empty() && stat(native.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode) && access(native.c_str(), X_OK) == 0;
}

}  // namespace pellax
