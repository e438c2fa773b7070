// A failed operation of the System (os/system.h) as a value, and how a
// caller names the paths it hands the system in its own reports.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace pellax {

// A failed operation of the system, as a value: what was done, to which
// path, and why. Thrown by every fatal operation of System and of the
// objects it hands out; the caller formats it once (the DOS view turns it
// into the run's end).
struct SystemError : std::exception {
  enum class Kind {
    kErrno,  // error holds the errno value that tells why
    // ENOENT for a directory: the directory named, or one on the way to the
    // entry named, is not there (or was removed while it was worked in).
    kMissingDirectory,
    // What stands under the name is not what the operation takes: anything
    // but a regular file where one is opened or measured, a symbolic link
    // where none may be followed, anything but a directory where one is
    // entered, a descriptor not open for the access a lock needs.
    kRefused,
    kLockTimedOut,      // a lock still held elsewhere past the wait's bound
    kReadPastEnd,       // a record read met the end of the file
    kNotOpenForOutput,  // a write to a file that was closed
  };

  Kind kind = Kind::kErrno;
  int error = 0;  // the errno value; for the other kinds, 0 or the errno seen
  // The operation in -ing form: "opening", "deleting", "changing directory
  // to", "locking".
  std::string operation;
  // The native path the operation failed on, as the system was given it (or,
  // beneath a directory, that path, "/" and the path below it); empty when
  // there is none to tell.
  std::string nativePath;
  // How the caller's reports name that path: for an operation given a
  // ShownPath, ShownPath::beneath of it; the native path where the caller
  // gave no name (what a start took back); empty otherwise (the caller
  // knows the name it used). An opaque text to the system.
  std::string shownAs;
  // More on why, in words ("waited 60 seconds"); empty when none.
  std::string cause;

  // "operation nativePath: reason" (for a failure that no caller formats).
  const char* what() const noexcept override;
};

// The text for errno err ("No such file or directory").
std::string errnoText(int err);

// How the caller's reports name a path given to the system, and the
// entries beneath it: its own text for the path, and the separator it puts
// between components.
struct ShownPath {
  std::string text;
  char separator = '/';

  // The name of the entry at relative ("/" between components) beneath the
  // path: text when relative is empty; else text, the separator (unless
  // text is empty or already ends with the separator or "/") and relative
  // with its "/" written as the separator.
  std::string beneath(std::string_view relative) const;
};

}  // namespace pellax
