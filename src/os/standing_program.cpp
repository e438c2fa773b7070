// The real system's StandingProgram (system.h): a detached start
// (program_start.h) with one end of a socket pair as its standard input.

#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "os/confined_start.h"
#include "os/file_walk.h"
#include "os/local_socket.h"
#include "os/posix_system.h"
#include "os/program_start.h"
#include "os/program_tree.h"
#include "os/unique_fd.h"

namespace pellax {
namespace {

// An answer's frame: its length in decimal and "\n"; no answer is larger.
constexpr size_t kLongestAnswer = size_t{64} << 20;
constexpr size_t kLongestLengthLine = 24;

// Splits a framed answer: true once *frame holds it whole, with the
// payload in *answer; *broken when it can never be one.
bool unframe(const std::string& frame, std::string* answer, bool* broken) {
  size_t newline = frame.find('\n');
  if (newline == std::string::npos) {
    *broken = frame.size() > kLongestLengthLine;
    return false;
  }
  size_t length = 0;
  for (size_t i = 0; i < newline; ++i) {
    char c = frame[i];
    if (c < '0' || c > '9' || length > kLongestAnswer) {
      *broken = true;
      return false;
    }
    length = length * 10 + static_cast<size_t>(c - '0');
  }
  if (newline == 0 || length > kLongestAnswer) {
    *broken = true;
    return false;
  }
  if (frame.size() < newline + 1 + length) return false;
  *broken = frame.size() > newline + 1 + length;
  if (*broken) return false;
  *answer = frame.substr(newline + 1);
  return true;
}

class NativeStandingProgram : public StandingProgram {
 public:
  NativeStandingProgram(UniqueFd socket, pid_t pid, UniqueFd pidfd,
                        std::unique_ptr<std::optional<ConfinedStart>> kept)
      : socket_(std::move(socket)),
        pid_(pid),
        pidfd_(std::move(pidfd)),
        owner_(getpid()),
        confinement_(std::move(kept)) {}

  ~NativeStandingProgram() override {
    socket_.reset();
    if (getpid() != owner_) {
      // A forked copy: the program and its confinement are its parent's,
      // whose end would kill it.
      (void)confinement_.release();
      return;
    }
    end();
    // The confinement goes after the program: its ID's processes are
    // killed, its directory taken back.
  }

  bool usable() const override { return !ended_ && getpid() == owner_; }

  bool ask(std::string_view request, const std::string& nativeFile,
           unsigned timeoutSeconds, std::string* answer,
           std::string* failure) override {
    if (!usable()) {
      *failure = "the lister is not running";
      return false;
    }
    std::string why;
    std::unique_ptr<PassableFile> file =
        openNativePassableFile(nativeFile, nativeFile, &why);
    if (!file) {
      *failure = "cannot open it: " + why;
      return false;
    }
    std::unique_ptr<LocalSocket> channel =
        localSocketOver(socket_.get(), timeoutSeconds);
    if (!channel) {
      *failure = std::string("no descriptor left: ") + std::strerror(errno);
      return false;
    }
    if (!channel->send(request, file.get())) {
      return broke(channel->failure(), failure);
    }
    file.reset();
    std::string frame;
    for (;;) {
      bool broken = false;
      if (unframe(frame, answer, &broken)) return true;
      if (broken) return broke("its answer was not framed", failure);
      switch (channel->receive(&frame)) {
        case LocalSocket::Received::kData:
          break;
        case LocalSocket::Received::kClosed:
          return broke("it ended without an answer", failure);
        case LocalSocket::Received::kFailed:
          return broke(channel->failure(), failure);
      }
    }
  }

 private:
  bool broke(const std::string& why, std::string* failure) {
    *failure = why;
    end();
    return false;
  }

  // Kills the program (by its pidfd, so never another process that got
  // its pid after a reaping elsewhere) and reaps it.
  void end() {
    if (ended_) return;
    ended_ = true;
    stopSparing(pid_);
    if (!pidfd_.valid()) return;
    syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0);
    siginfo_t info;
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) <
               0 &&
           errno == EINTR) {
    }
    pidfd_.reset();
  }

  UniqueFd socket_;
  pid_t pid_;
  UniqueFd pidfd_;
  pid_t owner_;
  bool ended_ = false;
  std::unique_ptr<std::optional<ConfinedStart>> confinement_;
};

}  // namespace

std::unique_ptr<StandingProgram> PosixSystem::startStandingProgram(
    const ProgramStart& start, std::string* failure) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    *failure = std::string("no socket pair: ") + std::strerror(errno);
    return nullptr;
  }
  ProgramStart standing = start;
  standing.ownSession = true;
  standing.confined = true;
  standing.confinedToDirectory = !start.directory.empty();
  standing.stdinPath.clear();
  standing.stdoutPath = "/dev/null";
  int startError = 0;
  std::unique_ptr<std::optional<ConfinedStart>> kept;
  UniqueFd ours(pair[0]);
  pid_t pid =
      startDetachedProgram(standing, limits_, &kept, pair[1], &startError);
  close(pair[1]);
  if (pid < 0) {
    *failure = startError == kProgramNotFound ? "it was not found"
                                              : "it could not be started";
    return nullptr;
  }
  UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  if (!pidfd.valid()) {
    // Without a pidfd it cannot be ended safely later: end it now.
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    stopSparing(pid);
    *failure = std::string("no pidfd: ") + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<NativeStandingProgram>(
      std::move(ours), pid, std::move(pidfd), std::move(kept));
}

}  // namespace pellax
