#include "os/native_paths.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace pellax {

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::string realPathOf(const std::string& path) {
  // The kernel gives the current directory by its real path already.
  if (path == ".") {
    std::string here = currentDirectory();
    if (!here.empty() && here[0] == '/') return here;
  }
  char buffer[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

}  // namespace pellax
