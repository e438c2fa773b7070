/*
 * Receives line questions with descriptors attached over a stream socket and sends raw bytes back.
 * A read gathers pieces until a newline ends the line, keeping the first descriptor from any
 * piece. Free helpers silence output and check or rewind a file by its descriptor.
 */
#include "os/question_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pellax {

bool QuestionChannel::read(size_t longest, std::string* line,
                           UniqueFd* passed) {
  *passed = UniqueFd();
  line->clear();
  std::string buffer(longest, '\0');
  for (;;) {
    iovec part = {buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr message = {};
    // Built anew each round, because recvmsg overwrites msg_controllen with the length it
    // received.
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = recvmsg(socket_, &message, MSG_CMSG_CLOEXEC);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        // Owning each descriptor at once closes any that is not moved into *passed when the
        // iteration ends.
        UniqueFd owned(fd);
        if (!passed->valid()) *passed = std::move(owned);
      }
    }
    line->append(buffer.data(), static_cast<size_t>(got));
    size_t newline = line->find('\n');
    if (newline != std::string::npos) {
      if (newline + 1 != line->size()) return false;
      line->resize(newline);
      return true;
    }
    // Exactly longest bytes may still be followed by their newline. With longest 16, forty bytes
    // without one make 16, then 32, and fail.
    if (line->size() > longest) return false;
  }
}

bool QuestionChannel::answer(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A stream send may take only part of the bytes, so the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

bool silenceStandardOutput() {
  UniqueFd null(open("/dev/null", O_WRONLY | O_CLOEXEC));
  return null.valid() && dup2(null.get(), 1) >= 0 && dup2(null.get(), 2) >= 0;
}

bool isEmptyRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

bool rewindFile(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }

}  // namespace pellax
