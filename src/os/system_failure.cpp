/*
 * Turns an errno and the names of a failed operation into a thrown SystemError. The helpers differ
 * in how they pick the kind, and each ends in throwSystemError, which alone fills in the error.
 */
#include "os/system_failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "base/native_path.h"

namespace pellax {

void throwSystemError(SystemError::Kind kind, int err,
                      std::string_view operation, std::string_view native,
                      std::string_view shownAs, std::string_view cause) {
  SystemError error;
  error.kind = kind;
  error.error = err;
  // The views are copied into the error's own strings, so it may outlive the caller's buffers.
  error.operation = operation;
  error.nativePath = native;
  error.shownAs = shownAs;
  error.cause = cause;
  throw error;
}

void throwErrno(int err, std::string_view operation, std::string_view native,
                std::string_view shownAs) {
  throwSystemError(SystemError::Kind::kErrno, err, operation, native, shownAs);
}

void throwMissingAsDirectory(int err, std::string_view operation,
                             std::string_view native,
                             std::string_view shownAs) {
  throwSystemError(err == ENOENT ? SystemError::Kind::kMissingDirectory
                                 : SystemError::Kind::kErrno,
                   err, operation, native, shownAs);
}

void throwOnEntry(int err, std::string_view operation,
                  const std::string& native, std::string_view shownAs) {
  // err is a copy, so the stat behind this check may change errno without altering what is
  // reported; other errnos skip that stat.
  if (err == ENOENT && !parentDirectoryExists(native)) {
    throwSystemError(SystemError::Kind::kMissingDirectory, err, operation,
                     native, shownAs);
  }
  throwErrno(err, operation, native, shownAs);
}

bool parentDirectoryExists(const std::string& native) {
  // A bare name is in the current directory, which exists.
  if (native.find('/') == std::string::npos) return true;
  std::string parent = nativeParentOf(native);
  struct stat info;
  // stat follows links, so a link to a directory counts as one; a regular file in the parent's
  // place gives false.
  return stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace pellax
