#include "dos/file_error.h"

#include <string>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "os/posix_system.h"

namespace pellax {
namespace {

// The upper-case drive letter dosPath begins with; '\0' when none.
char driveLetterOf(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return '\0';
  char letter = dosPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  if (letter < 'A' || letter > 'Z') return '\0';
  return letter;
}

// The note "drive C: is not mapped: set PELLAX_DRIVE_C ..." when the
// variable that would map the drive of dosPath is unset (in either case of
// the letter); "" otherwise.
std::string unmappedDriveNote(System& system, std::string_view dosPath) {
  char letter = driveLetterOf(dosPath);
  if (letter == '\0') return "";
  std::string upper = std::string("PELLAX_DRIVE_") + letter;
  std::string lower =
      std::string("PELLAX_DRIVE_") + static_cast<char>(letter + 32);
  for (const std::string& name : {upper, lower}) {
    if (!system.getVariable(name).empty()) return "";
  }
  return std::string("drive ") + letter + ": is not mapped: set " + upper +
         " to the Linux directory it stands for";
}

// For a path not found on a mapped drive whose root is missing: the note
// "drive C: is mapped to /x, which does not exist: set PELLAX_DRIVE_C ...";
// "" otherwise. A relative root is taken from the start directory, which the
// run may have left, so it is not looked at here.
std::string missingDriveRootNote(System& system, std::string_view dosPath) {
  char letter = driveLetterOf(dosPath);
  if (letter == '\0') return "";
  for (char c : {letter, static_cast<char>(letter + 32)}) {
    std::string name = std::string("PELLAX_DRIVE_") + c;
    std::string value = system.getVariable(name);
    if (value.empty()) continue;
    if (value[0] != '/' ||
        system.lookAt(value, Look::kFollow).kind == EntryKind::kDirectory) {
      return "";
    }
    return std::string("drive ") + letter + ": is mapped to " + value +
           ", which does not exist: set " + name +
           " to the Linux directory it stands for";
  }
  return "";
}

}  // namespace

void throwFileError(int dosError, std::string_view operation,
                    std::string_view dosPath, std::string_view nativePath,
                    std::string_view cause) {
  throwFileError(defaultSystem(), dosError, operation, dosPath, nativePath,
                 cause);
}

void throwFileError(System& system, int dosError, std::string_view operation,
                    std::string_view dosPath, std::string_view nativePath,
                    std::string_view cause) {
  std::string driveNote;
  if (nativePath.empty()) {
    driveNote = unmappedDriveNote(system, dosPath);
  } else if (dosError == kErrPathNotFound || dosError == kErrFileNotFound) {
    driveNote = missingDriveRootNote(system, dosPath);
  }
  throw RunEnd(dosError, fileErrorReport(dosError, operation, dosPath,
                                         nativePath, cause, driveNote));
}

int dosErrorOf(const SystemError& failure) {
  switch (failure.kind) {
    case SystemError::Kind::kErrno:
      return dosErrorFromErrno(failure.error);
    case SystemError::Kind::kMissingDirectory:
      return kErrPathNotFound;
    case SystemError::Kind::kRefused:
      return kErrAccessDenied;
    case SystemError::Kind::kLockTimedOut:
      return kErrSharingViolation;
    case SystemError::Kind::kReadPastEnd:
      return kErrReadPastEnd;
    case SystemError::Kind::kNotOpenForOutput:
      return kErrFileNotOpenForOutput;
  }
  return kErrDeviceFault;
}

void throwDosFailure(System& system, const SystemError& failure,
                     std::string_view dosPath) {
  throwFileError(system, dosErrorOf(failure), failure.operation,
                 failure.shownAs.empty() ? dosPath : failure.shownAs,
                 failure.nativePath, failure.cause);
}

}  // namespace pellax
