#include "platform/env.h"

#include <errno.h>
#include <sys/stat.h>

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

bool Env::prepareConfinement(std::string_view, std::string* why) {
  *why = "this system cannot confine programs";
  return false;
}

void Env::setProgramTimeout(int) {}

}  // namespace pellax
