/*
 * Puts a SystemError's kind into the word that a table of cases compares with.
 */
#include "testing/system_checks.h"

#include <string.h>

namespace pellax::testing {

std::string kindOf(const SystemError& failure) {
  switch (failure.kind) {
    case SystemError::Kind::kErrno: {
      // glibc gives null for a number it has no name for; the number itself is then shown, such as
      // "errno 9999".
      const char* name = strerrorname_np(failure.error);
      return name != nullptr ? name : "errno " + std::to_string(failure.error);
    }
    case SystemError::Kind::kMissingDirectory:
      return "missing directory";
    case SystemError::Kind::kRefused:
      return "refused";
    case SystemError::Kind::kLockTimedOut:
      return "lock timed out";
    case SystemError::Kind::kReadPastEnd:
      return "read past end";
    case SystemError::Kind::kNotOpenForOutput:
      return "not open for output";
  }
  return "unknown kind";
}

}  // namespace pellax::testing
