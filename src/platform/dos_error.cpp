/*
 * Turns a failed system call's errno into a DOS error number, gives that number its words, and
 * throws the run's end with both. The number serves as exit code and in the report, so the two
 * always agree.
 */
#include "platform/dos_error.h"

#include <errno.h>

#include "platform/run_end.h"

namespace pellax {

int dosErrorFromErrno(int err, bool parentExists) {
  switch (err) {
    // ENOENT alone does not say whether the file or a directory above it is missing; the caller
    // has to find out and pass parentExists, which no other case looks at.
    case ENOENT:
      return parentExists ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return kErrPathNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
    case EBUSY:
      return kErrAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kErrDiskFull;
    case EROFS:
      return kErrWriteProtected;
    // Whatever is not listed, EIO, EINVAL and even 0 included, counts as a device fault.
    default:
      return kErrDeviceFault;
  }
}

std::string_view dosErrorName(int dosError) {
  switch (dosError) {
    case kErrFileNotFound:
      return "file not found";
    case kErrPathNotFound:
      return "path not found";
    case kErrTooManyOpenFiles:
      return "too many open files";
    case kErrAccessDenied:
      return "access denied";
    case kErrInvalidDrive:
      return "invalid drive";
    case kErrReadPastEnd:
      return "read past end of file";
    case kErrDiskFull:
      return "disk full";
    case kErrFileNotOpenForOutput:
      return "file not open for output";
    case kErrWriteProtected:
      return "disk write-protected";
    case kErrDeviceFault:
      return "device fault";
    default:
      return "error";
  }
}

void throwFileError(int dosError, std::string_view operation,
                    std::string_view dosPath, std::string_view nativePath) {
  // An empty nativePath still leaves its brackets, so the report ends in "[]".
  std::string report = "PELLAX: error ";
  report += std::to_string(dosError);
  report += " (";
  report += dosErrorName(dosError);
  report += ") ";
  report += operation;
  report += ' ';
  report += dosPath;
  report += " [";
  report += nativePath;
  report += ']';
  throw RunEnd(dosError, std::move(report));
}

}  // namespace pellax
