#include "testing/run_checks.h"

#include <filesystem>

namespace pellax::testing {

int openDescriptors() {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace pellax::testing
