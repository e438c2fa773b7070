#include "platform/env.h"

#include <errno.h>
#include <sys/stat.h>

#include "platform/dos_error.h"
#include "platform/file_walk.h"
#include "platform/local_socket.h"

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

std::unique_ptr<RegularFileWalk> Env::walkRegularFiles(
    std::string_view dosDirectory) {
  return walkNativeRegularFiles(dosDirectory, nativePath(dosDirectory));
}

std::unique_ptr<PassableFile> Env::openPassableFile(std::string_view dosPath,
                                                    std::string* failure) {
  return openNativePassableFile(dosPath, nativePath(dosPath), failure);
}

std::unique_ptr<LocalSocket> Env::connectLocalSocket(std::string_view dosPath,
                                                     unsigned timeoutSeconds,
                                                     std::string* failure) {
  return connectNativeLocalSocket(dosPath, nativePath(dosPath), timeoutSeconds,
                                  failure);
}

}  // namespace pellax
