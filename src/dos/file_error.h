// Failed file operations as the run's end: the DOS report, with what the
// process environment tells of the path's drive.
#pragma once

#include <string_view>

#include "os/system.h"

namespace pellax {

// Throws RunEnd(dosError) with fileErrorReport's report (dos/dos_error.h).
// When nativePath is empty (no mapping exists) and dosPath begins with a
// letter whose PELLAX_DRIVE_<letter> is unset in either case, the report
// says so and names the variable to set; when a path on a drive mapped to
// an absolute directory that does not exist is not found (2 or 3), it says
// that.
// What the environment tells is read from the process's System
// (defaultSystem()); the second form reads it from system.
[[noreturn]] void throwFileError(int dosError, std::string_view operation,
                                 std::string_view dosPath,
                                 std::string_view nativePath,
                                 std::string_view cause = {});
[[noreturn]] void throwFileError(System& system, int dosError,
                                 std::string_view operation,
                                 std::string_view dosPath,
                                 std::string_view nativePath,
                                 std::string_view cause = {});

// Throws the run's end for a failure of the System: RunEnd with the DOS
// error number of the failure (dos_error.h) and fileErrorReport's report,
// which names the path as failure.shownAs, or dosPath where that is empty,
// and as failure.nativePath.
// What the environment tells of the drive is read from system.
[[noreturn]] void throwDosFailure(System& system, const SystemError& failure,
                                  std::string_view dosPath);

// The DOS error number of a failure of the System.
int dosErrorOf(const SystemError& failure);

}  // namespace pellax
