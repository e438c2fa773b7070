#include "platform/env.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/dos_error.h"
#include "platform/file_locks.h"

namespace pellax {

void File::lockWhole(LockMode) {}

void File::unlock() {}

void File::syncData() {}

std::unique_ptr<Lock> Env::lockDirectory(std::string_view dosPath,
                                         const std::function<void()>& waiting) {
  return lockNativeDirectory(dosPath, nativePath(dosPath), waiting);
}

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

}  // namespace pellax
