// Test helpers for the failures of the System (os/system_error.h): which
// SystemError a call throws, told as a short word for a table of cases.
#pragma once

#include <optional>
#include <string>

#include "os/system_error.h"

namespace pellax::testing {

// The SystemError that f throws; nullopt when it throws none.
template <typename F>
std::optional<SystemError> failureOf(F f) {
  try {
    f();
  } catch (const SystemError& failure) {
    return failure;
  }
  return std::nullopt;
}

// The failure's kind as a word: "missing directory", "refused", "lock timed
// out", "read past end", "not open for output", or for kErrno the errno's
// name ("EACCES").
std::string kindOf(const SystemError& failure);

// kindOf the SystemError that f throws; "none" when it throws none.
template <typename F>
std::string failureKind(F f) {
  std::optional<SystemError> failure = failureOf(f);
  return failure ? kindOf(*failure) : "none";
}

}  // namespace pellax::testing
