#include "dos/dos_error.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "base/run_end.h"

namespace pellax {

namespace {

thread_local std::vector<std::string> activeNotes;

// The variable that would map the drive of dosPath, when that path begins
// with a drive letter and the variable is unset (in either case of the
// letter); "" otherwise.
std::string unmappedDriveVariable(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return "";
  char letter = dosPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return "";
  std::string upper = std::string("PELLAX_DRIVE_") + letter;
  std::string lower =
      std::string("PELLAX_DRIVE_") + static_cast<char>(letter + 32);
  for (const std::string& name : {upper, lower}) {
    const char* value = getenv(name.c_str());
    if (value != nullptr && *value != '\0') return "";
  }
  return upper;
}

// For a path not found on a mapped drive whose root is missing: the note
// "drive C: is mapped to /x, which does not exist: set PELLAX_DRIVE_C ...";
// "" otherwise. A relative root is taken from the start directory, which the
// run may have left, so it is not looked at here.
std::string missingDriveRootNote(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return "";
  char letter = dosPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return "";
  for (char c : {letter, static_cast<char>(letter + 32)}) {
    std::string name = std::string("PELLAX_DRIVE_") + c;
    const char* value = getenv(name.c_str());
    if (value == nullptr || *value == '\0') continue;
    struct stat info;
    if (*value != '/' || (stat(value, &info) == 0 && S_ISDIR(info.st_mode))) {
      return "";
    }
    return std::string("drive ") + letter + ": is mapped to " + value +
           ", which does not exist: set " + name +
           " to the Linux directory it stands for";
  }
  return "";
}

}  // namespace

ErrorNote::ErrorNote(std::string text) {
  activeNotes.push_back(std::move(text));
}

ErrorNote::~ErrorNote() { activeNotes.pop_back(); }

std::string unsetVariableNote(std::string_view variable, std::string_view value,
                              std::string_view standsFor) {
  if (!value.empty()) return "";
  std::string note = "the variable ";
  note += variable;
  note += " is not set: set it to ";
  note += standsFor;
  return note;
}

int dosErrorFromErrno(int err, bool parentExists) {
  switch (err) {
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
    case kErrSharingViolation:
      return "sharing violation";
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
                    std::string_view dosPath, std::string_view nativePath,
                    std::string_view cause) {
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
  if (nativePath.empty()) {
    std::string variable = unmappedDriveVariable(dosPath);
    if (!variable.empty()) {
      report += "; drive ";
      report += variable.back();
      report += ": is not mapped: set ";
      report += variable;
      report += " to the Linux directory it stands for";
    }
  } else if (dosError == kErrPathNotFound || dosError == kErrFileNotFound) {
    std::string note = missingDriveRootNote(dosPath);
    if (!note.empty()) {
      report += "; ";
      report += note;
    }
  }
  if (!cause.empty()) {
    report += "; ";
    report += cause;
  }
  for (const std::string& note : activeNotes) {
    if (note.empty()) continue;
    report += "; ";
    report += note;
  }
  throw RunEnd(dosError, std::move(report));
}

}  // namespace pellax
