/*
 * Connects stream sockets over Unix domain or TCP and moves bytes through them, under one deadline
 * for the connect and all later waits. Sends and receives do not block by themselves: when the
 * kernel would block, they go to waitFor, which sleeps until the descriptor is ready, the deadline
 * passes or an interrupt throws, and then they try again. The connect functions start the Deadline
 * and hand it on to NativeLocalSocket, so time spent connecting is gone for the exchange. Trouble
 * with the peer comes back as text, trouble with a local path is thrown.
 */
#include "os/local_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/native_path.h"
#include "base/run_end.h"
#include "os/file_walk.h"
#include "os/interrupts.h"
#include "os/posix_file.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

using Clock = std::chrono::steady_clock;

// How long a connect waits before it tries again while the socket's queue
// is full.
constexpr std::chrono::milliseconds kRetryPause(10);

// A fixed point on the steady clock, so setting the wall clock does not move it. With 0 seconds
// the end is reached at once, so left() has a meaning only where limited() is true.
class Deadline {
 public:
  explicit Deadline(unsigned seconds)
      : seconds_(seconds), end_(Clock::now() + std::chrono::seconds(seconds)) {}

  bool limited() const { return seconds_ != 0; }
  unsigned seconds() const { return seconds_; }
  Clock::duration left() const { return end_ - Clock::now(); }

 private:
  // Kept beside end_ because 0 marks "no limit" and because failure texts name the full span, not
  // what is left of it.
  unsigned seconds_;
  Clock::time_point end_;
};

enum class Wait { kReady, kTimedOut };

// Splits a span into seconds and nanoseconds: 2.5 s gives 2 and 500000000. A negative span becomes
// 0, since ppoll rejects a negative limit with EINVAL, which waitFor would take for ready.
timespec timespecOf(Clock::duration span) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(span).count();
  if (ns < 0) ns = 0;
  timespec ts;
  ts.tv_sec = static_cast<time_t>(ns / 1000000000);
  ts.tv_nsec = static_cast<long>(ns % 1000000000);
  return ts;
}

// Waits until fd is ready for events, or with fd -1 for kRetryPause. The
// interrupt signals are blocked from the check of the record until ppoll
// takes the old mask, so one that arrives in between still ends the wait.
// Throws RunEnd(255) on an interrupt. An error of ppoll itself reads as
// ready: the call that follows reports it.
Wait waitFor(int fd, short events, const Deadline& deadline) {
  sigset_t interrupts, old;
  sigemptyset(&interrupts);
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signo);
  for (;;) {
    bool pause = fd < 0;
    Clock::duration span = Clock::duration::max();
    if (deadline.limited()) {
      // Worked out anew in each round, so a wait cut short by signals does not start its full time
      // again.
      span = deadline.left();
      if (span <= Clock::duration::zero()) return Wait::kTimedOut;
    }
    // With 4 ms left the pause lasts 4 ms and still ends as kReady: the caller tries once more,
    // and its next wait returns kTimedOut.
    if (pause && span > kRetryPause) span = kRetryPause;
    timespec limit = timespecOf(span);
    // Without a deadline and a pause, span is still the largest duration and must not be used:
    // ppoll gets a null limit and sleeps until something happens.
    bool bounded = pause || deadline.limited();

    pthread_sigmask(SIG_BLOCK, &interrupts, &old);
    if (recordedInterrupt() != 0) {
      // The mask goes back before the throw, or the thread would go on with these signals blocked.
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      throw RunEnd(kExitInterrupted, "interrupted");
    }
    pollfd ready = {fd, events, 0};
    int n = ppoll(pause ? nullptr : &ready, pause ? 0 : 1,
                  bounded ? &limit : nullptr, &old);
    int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // A timeout on a descriptor and an EINTR both go round again: the deadline check then returns
    // kTimedOut, and the check of the record throws.
    if (n > 0 || (n == 0 && pause)) return Wait::kReady;
    if (n < 0 && err != EINTR) return Wait::kReady;
  }
}

// The two directions fail separately: send refuses as soon as failure_ holds a text, from
// whichever side, while receive refuses only once receiveFailed_ is set.
class NativeLocalSocket : public LocalSocket {
 public:
  NativeLocalSocket(UniqueFd fd, Deadline deadline)
      : fd_(std::move(fd)), deadline_(deadline) {}

  // True means that the kernel took all of data, not that the peer read it; after false, a part
  // may have gone out. Empty data without a file succeeds with no system call.
  bool send(std::string_view data, const PassableFile* passed) override {
    if (!failure_.empty()) return false;
    int passedFd = -1;
    if (passed != nullptr) {
      // Empty data is refused because the loop below would not run and the file would be dropped
      // while send returned true. The refusal is kept in failure_, so it ends later sends as well.
      auto* native = dynamic_cast<const NativePassableFile*>(passed);
      if (native == nullptr || data.empty()) {
        failure_ = "that file cannot be passed";
        return false;
      }
      passedFd = native->descriptor();
    }
    while (!data.empty()) {
      iovec part = {const_cast<char*>(data.data()), data.size()};
      msghdr message = {};
      message.msg_iov = &part;
      message.msg_iovlen = 1;
      // Aligned because CMSG_FIRSTHDR returns a pointer into this buffer. CMSG_SPACE counts the
      // padding after the int, CMSG_LEN below leaves it out.
      alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
      if (passedFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&message);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passedFd, sizeof(int));
      }
      // MSG_DONTWAIT leaves the waiting to waitFor even when the descriptor itself is in blocking
      // mode. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a SIGPIPE.
      ssize_t sent = sendmsg(fd_.get(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) {
        // If 3 of 10 bytes were taken, the next round offers the other 7.
        data.remove_prefix(static_cast<size_t>(sent));
        passedFd = -1;  // it went with the first byte
        continue;
      }
      int err = errno;
      // The interrupt record is read in waitFor only, so a send that never has to wait does not
      // notice an interrupt.
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (waitFor(fd_.get(), POLLOUT, deadline_) == Wait::kTimedOut) {
          failure_ = "could not send within " + seconds();
          return false;
        }
        continue;
      }
      failure_ = err == EPIPE || err == ECONNRESET
                     ? std::string("the other side closed the connection")
                     : std::string("sending failed: ") + std::strerror(err);
      return false;
    }
    return true;
  }

  // After a failed send, what the peer sent before it closed can still be
  // read; a failed receive is the end.
  Received receive(std::string* received) override {
    if (receiveFailed_) return Received::kFailed;
    // One call appends at most 16384 bytes to what *received already holds; a caller that wants
    // more calls again while it gets kData.
    char buffer[16384];
    for (;;) {
      ssize_t got = recv(fd_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received->append(buffer, static_cast<size_t>(got));
        return Received::kData;
      }
      // errno means nothing after a return of 0. A reset counts as a close too, and neither
      // touches failure_.
      int err = got == 0 ? 0 : errno;
      if (got == 0 || err == ECONNRESET) return Received::kClosed;
      if (err == EINTR) continue;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        if (waitFor(fd_.get(), POLLIN, deadline_) == Wait::kTimedOut) {
          receiveFailed_ = true;
          failure_ = "no reply within " + seconds();
          return Received::kFailed;
        }
        continue;
      }
      receiveFailed_ = true;
      failure_ = std::string("receiving failed: ") + std::strerror(err);
      return Received::kFailed;
    }
  }

  const std::string& failure() const override { return failure_; }

 private:
  std::string seconds() const {
    return std::to_string(deadline_.seconds()) + " s";
  }

  UniqueFd fd_;
  Deadline deadline_;
  std::string failure_;
  bool receiveFailed_ = false;
};

// ECONNREFUSED also comes for a plain file and for a socket file whose listener is gone.
std::string connectFailure(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "nothing accepts connections there (connection refused)";
    case EPROTOTYPE:
      return "it is not a stream socket";
    default:
      return std::string("cannot connect: ") + std::strerror(err);
  }
}

// The address of the socket at native. A path too long for an address is
// reached through its directory, opened into *directory (which must stay
// open until the connect). A directory that cannot be opened, or a name too
// long even so, ends the run.
sockaddr_un socketAddress(const std::string& native, UniqueFd* directory) {
  constexpr std::string_view kOperation = "connecting to";
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::string target = native;
  // The test is >= because the closing null needs a place: of the 108 bytes Linux gives sun_path,
  // 107 are left for the path.
  if (target.size() >= sizeof address.sun_path) {
    std::string parent = nativeParentOf(native);
    // O_PATH is enough for a step in a path and needs no read permission on the directory.
    directory->reset(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (directory->get() < 0) {
      throwMissingAsDirectory(errno, kOperation, native);
    }
    // Descriptor 5 and the name s.sock give /proc/self/fd/5/s.sock, so only the length of the name
    // still counts.
    target = "/proc/self/fd/" + std::to_string(directory->get()) + "/" +
             std::string(nativeNameOf(native));
    if (target.size() >= sizeof address.sun_path) {
      throwSystemError(SystemError::Kind::kMissingDirectory, ENAMETOOLONG,
                       kOperation, native);
    }
  }
  std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
  return address;
}

// The address of port at the numeric address text; false when the text is
// no IPv4 or IPv6 address.
bool tcpAddress(const std::string& text, uint16_t port, sockaddr_storage* out,
                socklen_t* size) {
  *out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  // inet_pton reads numeric forms only: a host name is not looked up, and an IPv6 address in
  // brackets is refused.
  if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    *size = sizeof *v4;
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    *size = sizeof *v6;
    return true;
  }
  return false;
}

std::string tcpConnectFailure(int err) {
  switch (err) {
    case ECONNREFUSED:
      return "nothing accepts connections there (connection refused)";
    // Here the kernel gave up by itself; when the deadline passes first, connectNativeTcp writes
    // its own text.
    case ETIMEDOUT:
      return "the connection timed out";
    case EHOSTUNREACH:
    case ENETUNREACH:
      return std::string("no route to it: ") + std::strerror(err);
    default:
      return std::string("cannot connect: ") + std::strerror(err);
  }
}

}  // namespace

std::unique_ptr<LocalSocket> connectNativeTcp(const std::string& address,
                                              uint16_t port,
                                              unsigned timeoutSeconds,
                                              std::string* failure) {
  Deadline deadline(timeoutSeconds);
  sockaddr_storage target;
  socklen_t size = 0;
  if (port == 0 || !tcpAddress(address, port, &target, &size)) {
    *failure = "that is no IP address and port";
    return nullptr;
  }
  UniqueFd fd(socket(target.ss_family,
                     SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (fd.get() < 0) {
    *failure = std::string("cannot make a socket: ") + std::strerror(errno);
    return nullptr;
  }
  // Files go in chunks of their own, each answered only at the end: no
  // waiting to fill a segment.
  int on = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  int err = 0;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), size) !=
      0) {
    err = errno;
  }
  // The connect goes on in the kernel after either error, so it is waited for and not called
  // again. Any other error is final and skips the wait.
  if (err == EINPROGRESS || err == EINTR) {
    if (waitFor(fd.get(), POLLOUT, deadline) == Wait::kTimedOut) {
      *failure =
          "no connection within " + std::to_string(timeoutSeconds) + " s";
      return nullptr;
    }
    socklen_t length = sizeof err;
    // Writable only means that the attempt is over. SO_ERROR replaces EINPROGRESS with its result:
    // 0 when connected, or for example ECONNREFUSED.
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &length) != 0) {
      err = errno;
    }
  }
  if (err != 0) {
    *failure = tcpConnectFailure(err);
    return nullptr;
  }
  return std::make_unique<NativeLocalSocket>(std::move(fd), deadline);
}

std::unique_ptr<LocalSocket> connectNativeLocalSocket(const std::string& native,
                                                      unsigned timeoutSeconds,
                                                      std::string* failure) {
  constexpr std::string_view kOperation = "connecting to";
  Deadline deadline(timeoutSeconds);
  // Lives to the end of the function, because address may name this descriptor by its number and
  // each connect below resolves it again.
  UniqueFd directory;
  sockaddr_un address = socketAddress(native, &directory);

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    throwErrno(errno, kOperation, native);
  }
  for (;;) {
    if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address),
                sizeof address) == 0) {
      break;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN) {  // its queue is full: try again shortly
      // A Unix connect that gets EAGAIN leaves no attempt under way, so there is nothing to poll
      // for; it pauses and calls connect again.
      if (waitFor(-1, 0, deadline) == Wait::kTimedOut) {
        *failure = "its queue stayed full for " +
                   std::to_string(timeoutSeconds) + " s";
        return nullptr;
      }
      continue;
    }
    // Errors about the path throw and leave *failure alone; the others become a text and nullptr.
    switch (err) {
      case ENOENT:
      case ENOTDIR:
      case ENAMETOOLONG:
      case ELOOP:
        throwOnEntry(err, kOperation, native);
      case EACCES:
      case EPERM:
        throwErrno(err, kOperation, native);
      default:
        *failure = connectFailure(err);
        return nullptr;
    }
  }
  return std::make_unique<NativeLocalSocket>(std::move(fd), deadline);
}

std::unique_ptr<LocalSocket> localSocketOver(int fd, unsigned timeoutSeconds) {
  // 3 is the lowest number the duplicate may get, so it cannot land on standard input, output or
  // error, even if one of them is closed.
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  return std::make_unique<NativeLocalSocket>(UniqueFd(copy),
                                             Deadline(timeoutSeconds));
}

}  // namespace pellax
