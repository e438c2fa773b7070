/*
 * Makes the pipe that carries a program's output and hands its bytes to the relay as they are
 * read.
 */
#include "os/relay_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace pellax {

void RelayReader::pass(bool drain) {
  char buffer[64 * 1024];
  while (fd >= 0) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // Empty but still open for writing: the descriptor stays for a later call.
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      close(fd);
      fd = -1;
      return;
    }
    relay->pass(std::string_view(buffer, static_cast<size_t>(got)));
    if (!drain) return;
  }
}

bool openRelayPipe(const OutputRelay* relay, RelayReader* output,
                   int* writeEnd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  // Only the reading end is non-blocking, so a writer still waits when the pipe is full.
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  output->fd = ends[0];
  output->relay = relay;
  *writeEnd = ends[1];
  return true;
}

}  // namespace pellax
