// DOS error numbers and the mapping of POSIX errno values onto them.
//
//   ENOENT for the file itself (its directory exists)      2
//   ENOENT on the way, ENOTDIR, ENAMETOOLONG, ELOOP        3
//   EMFILE, ENFILE                                         4
//   EACCES, EPERM, EISDIR, ETXTBSY, EBUSY                  5
//   unmapped drive letter when changing directory         15
//   a lock another program holds past the wait's bound     32
//   a fixed-size record read meets the end of the file   100
//   ENOSPC, EDQUOT, EFBIG on a write                     101
//   a write to a text file not open for output           105
//   EROFS                                                150
//   EIO and anything else                                162
#pragma once

#include <string>
#include <string_view>

namespace pellax {

constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyOpenFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidDrive = 15;
constexpr int kErrSharingViolation = 32;
constexpr int kErrReadPastEnd = 100;
constexpr int kErrDiskFull = 101;
constexpr int kErrFileNotOpenForOutput = 105;
constexpr int kErrWriteProtected = 150;
constexpr int kErrDeviceFault = 162;

// Maps errno to a DOS error number. parentExists tells ENOENT for the file
// itself (2) from ENOENT for a directory on the way (3).
int dosErrorFromErrno(int err, bool parentExists = true);

// A short English name for a DOS error number ("file not found").
std::string_view dosErrorName(int dosError);

// The reason of a failed file operation, as the run's end carries it:
//   "error 2 (file not found) opening C:\X\A.CFG [/srv/c/X/A.CFG]"
// operation: a verb in -ing form ("opening", "reading", "deleting");
// nativePath may be empty when no mapping exists. Then come, each after
// "; ", driveNote and cause (those given) and the texts of the ErrorNotes
// alive. Pure: what the environment tells of the drive comes in driveNote
// (dos/file_error.h throws the report).
std::string fileErrorReport(int dosError, std::string_view operation,
                            std::string_view dosPath,
                            std::string_view nativePath,
                            std::string_view cause = {},
                            std::string_view driveNote = {});

// The reason of an end that a fault of PELLAX itself came to (out of memory,
// a broken invariant: any exception that is no RunEnd), which ends with
// kErrDeviceFault: "error 162 (internal failure: WHAT)".
std::string internalFailureReason(std::string_view what);

// While an ErrorNote lives, every report that fileErrorReport makes on its
// thread ends with "; " and the note's text (notes alive, oldest first): the
// setting or the variable that a failing path came from, and how to mend it.
// Lives on the stack.
class ErrorNote {
 public:
  explicit ErrorNote(std::string text);
  ~ErrorNote();
  ErrorNote(const ErrorNote&) = delete;
  ErrorNote& operator=(const ErrorNote&) = delete;
};

// The note for a path taken from the environment variable: empty when the
// variable has a value; otherwise it names the variable as unset and asks
// for it to be set to what it stands for ("the directory that holds
// PELLAX.CFG").
std::string unsetVariableNote(std::string_view variable, std::string_view value,
                              std::string_view standsFor);

}  // namespace pellax
