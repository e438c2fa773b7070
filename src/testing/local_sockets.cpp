/*
 * Makes a bound Unix-domain socket for tests, which clients can reach by its path.
 */
#include "testing/local_sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace pellax::testing {

int bindSocket(const std::string& path, int type) {
  int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string target = path;
  int directory = -1;
  // sun_path must also hold the closing NUL: on Linux 107 bytes fit, and 108 take the detour
  // through /proc/self/fd, where a short name stands for the open directory.
  if (target.size() >= sizeof address.sun_path) {
    size_t slash = path.rfind('/');
    directory = open(path.substr(0, slash).c_str(), O_PATH | O_CLOEXEC);
    target = "/proc/self/fd/" + std::to_string(directory) + path.substr(slash);
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s", target.c_str());
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
      << path;
  if (type == SOCK_STREAM) {
    EXPECT_EQ(listen(fd, 8), 0);
  }
  // Closed only after bind, which resolves the path through it.
  if (directory >= 0) close(directory);
  return fd;
}

}  // namespace pellax::testing
