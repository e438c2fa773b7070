/*
 * Turns failures into the text that a run's end carries. An errno value becomes a DOS number, the
 * number gets its short name, and the report joins both with the operation, the paths and any
 * context. The notes are the one piece of shared state: constructing an ErrorNote adds its text to
 * a per-thread list, fileErrorReport reads that list, and the destructor takes the text off again.
 */
#include "dos/dos_error.h"

#include <errno.h>

#include <utility>
#include <vector>

namespace pellax {

namespace {

// Kept per thread, so a report shows only the notes of the thread that builds it and no lock is
// needed.
thread_local std::vector<std::string> activeNotes;

}  // namespace

ErrorNote::ErrorNote(std::string text) {
  activeNotes.push_back(std::move(text));
}

// Removes the newest text, whichever note put it there, so notes must end in reverse order of
// creation and on their own thread; stack lifetime gives both.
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

// Only ENOENT looks at parentExists; every other value maps the same either way. A zero or
// unlisted errno falls to the default, 162.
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

std::string internalFailureReason(std::string_view what) {
  return "error " + std::to_string(kErrDeviceFault) +
         " (internal failure: " + std::string(what) + ")";
}

std::string fileErrorReport(int dosError, std::string_view operation,
                            std::string_view dosPath,
                            std::string_view nativePath, std::string_view cause,
                            std::string_view driveNote) {
  std::string report = "error ";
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
  for (std::string_view part : {driveNote, cause}) {
    // An absent part leaves no stray "; " behind.
    if (part.empty()) continue;
    report += "; ";
    report += part;
  }
  for (const std::string& note : activeNotes) {
    // An empty note, such as unsetVariableNote gives for a set variable, still holds its place in
    // the list so that the destructor's pop stays balanced; it is merely not printed.
    if (note.empty()) continue;
    report += "; ";
    report += note;
  }
  return report;
}

}  // namespace pellax
