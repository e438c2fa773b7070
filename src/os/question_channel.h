// The answering end of a standing program's socket (os/standing_program.h
// asks): each question arrives as one line with a descriptor attached, and
// each answer goes back as bytes. For a program such as pellax-list, whose
// standard input is that socket, so that its main makes no system call of
// its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "os/unique_fd.h"

namespace pellax {

class QuestionChannel {
 public:
  // socket: a connected stream socket, not owned (standard input: 0).
  explicit QuestionChannel(int socket) : socket_(socket) {}

  // Reads one question: its line (without "\n", at most longest bytes) in
  // *line, and in *passed the first descriptor that came with it (closed
  // on exec; invalid: none; any further one is closed). False at the
  // socket's end, on a read failure, on a line longer than longest and on
  // bytes after the line's "\n".
  bool read(size_t longest, std::string* line, UniqueFd* passed);

  // Sends all the bytes, never raising SIGPIPE. False when the socket
  // fails first.
  bool answer(std::string_view bytes);

 private:
  int socket_;
};

// Points standard output and error at /dev/null, so that nothing a program
// parses can reach a console. False when it cannot.
bool silenceStandardOutput();

// True when fd is a regular file of no bytes.
bool isEmptyRegularFile(int fd);

// Moves fd's offset back to its start. False when it cannot (a pipe).
bool rewindFile(int fd);

}  // namespace pellax
