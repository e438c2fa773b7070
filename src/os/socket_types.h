// Files handed to another program and the sockets they travel over, as
// the System (os/system.h) hands them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pellax {

// A regular file opened for reading, to be handed to another program over a
// local socket (see LocalSocket::send). Closed when the object goes.
class PassableFile {
 public:
  virtual ~PassableFile() = default;

  // How reports name the file: the name its opener gave, or for a walk
  // ShownPath::beneath of the walked directory's name and the path beneath
  // it as it stands on disk.
  virtual const std::string& shownAs() const = 0;

  // Reads up to size bytes at offset into buffer, through the descriptor
  // opened (never the path again), without moving any position: a file can
  // be read again from its start. The count read, 0 at the end; -1 with the
  // reason in *failure when the read fails. Never fatal.
  virtual int64_t readAt(uint64_t offset, char* buffer, size_t size,
                         std::string* failure) const = 0;
};

// The regular files beneath one directory, handed out one at a time (see
// System::walkRegularFiles). Never fatal.
class RegularFileWalk {
 public:
  virtual ~RegularFileWalk() = default;

  // The next regular file, open for reading; nullptr once every file has
  // been given, or when the walk failed (then failure() is not empty).
  virtual std::unique_ptr<PassableFile> next() = 0;

  // Why the walk ended early ("cannot open C:\WORK\SUB: ..."); empty
  // otherwise.
  virtual const std::string& failure() const = 0;
};

// A connected stream socket, local (Unix domain) or TCP (System::connect),
// closed when the object goes. No operation is fatal: a failure is given as
// a result, with the reason in failure(); the socket is then not used again,
// except that after a failed send receive() still gives what the peer sent
// before it closed (a server that answers and hangs up on a request it
// refuses). Every wait ends at the deadline fixed when it was connected, and
// an interrupt (SIGINT, SIGTERM, SIGHUP recorded by the handlers) ends a wait
// at once by throwing RunEnd(255). Sending never raises SIGPIPE.
class LocalSocket {
 public:
  virtual ~LocalSocket() = default;

  // Sends all of data; with passed, the file's descriptor travels with the
  // first byte of data (SCM_RIGHTS), which must not be empty then. False on
  // failure (the peer closed the connection, the deadline passed).
  virtual bool send(std::string_view data, const PassableFile* passed) = 0;

  enum class Received {
    kData,    // at least one byte was appended
    kClosed,  // the peer closed its end; nothing appended
    kFailed,  // the deadline passed or the connection broke; see failure()
  };
  // Waits for bytes from the peer and appends what has arrived to *received.
  virtual Received receive(std::string* received) = 0;

  virtual const std::string& failure() const = 0;
};

// Where System::connect connects: the local stream socket at localPath
// when that is not empty, else TCP to port at address, a numeric IPv4 or
// IPv6 address ("127.0.0.1", "::1"; never a name to look up).
struct SocketAddress {
  std::string localPath;
  std::string address;
  uint16_t port = 0;
};

}  // namespace pellax
