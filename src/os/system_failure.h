// The SystemError that a fatal operation of the real system throws, built
// in one way for every module of src/os.
#pragma once

#include <string>
#include <string_view>

#include "os/system.h"

namespace pellax {

// Throws the SystemError of kind, errno err (0 for none), the operation, the
// native path and, where the caller gave them, its shown name and a cause.
[[noreturn]] void throwSystemError(SystemError::Kind kind, int err,
                                   std::string_view operation,
                                   std::string_view native,
                                   std::string_view shownAs = {},
                                   std::string_view cause = {});

// Throws kErrno for err.
[[noreturn]] void throwErrno(int err, std::string_view operation,
                             std::string_view native,
                             std::string_view shownAs = {});

// Throws ENOENT as kMissingDirectory (the path's own directory is what is
// missing), any other errno as itself.
[[noreturn]] void throwMissingAsDirectory(int err, std::string_view operation,
                                          std::string_view native,
                                          std::string_view shownAs = {});

// Throws err of an operation on the entry at native: ENOENT as itself where
// the directory that would hold native exists, as kMissingDirectory where
// it does not; any other errno as itself.
[[noreturn]] void throwOnEntry(int err, std::string_view operation,
                               const std::string& native,
                               std::string_view shownAs = {});

// True when the directory that would hold the native path exists.
bool parentDirectoryExists(const std::string& native);

}  // namespace pellax
