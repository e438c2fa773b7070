#include "os/worker_process.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "os/interrupts.h"
#include "os/program_start.h"
#include "os/program_tree.h"
#include "os/steady_clock.h"
#include "os/system.h"

namespace pellax {

namespace {

// The largest message either side sends (a verdict with signature names, a
// console report).
constexpr uint32_t kMaxMessage = 1u << 20;

bool readFully(int fd, char* data, size_t n) {
  size_t total = 0;
  while (total < n) {
    ssize_t got = ::read(fd, data + total, n - total);
    if (got > 0) {
      total += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

WorkerProcess startWorker(const std::function<int(int socket)>& body,
                          const std::vector<int>& closeInWorker) {
  static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  (void)reaper;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return {};
  }
  if (pid == 0) {
    ::close(ends[0]);
    for (int fd : closeInWorker) ::close(fd);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // PELLAX ended between the fork and the request.
    if (getppid() != parent) _exit(255);
    renewInterruptWake();
    int code = body(ends[1]);
    _exit(code);
  }
  ::close(ends[1]);
  return WorkerProcess{pid, ends[0], false};
}

bool sendMessage(int socket, std::string_view message) {
  uint32_t length = static_cast<uint32_t>(message.size());
  std::string frame(reinterpret_cast<const char*>(&length), sizeof length);
  frame += message;
  size_t total = 0;
  while (total < frame.size()) {
    ssize_t put = ::send(socket, frame.data() + total, frame.size() - total,
                         MSG_NOSIGNAL);
    if (put > 0) {
      total += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<std::string> receiveMessage(int socket) {
  uint32_t length = 0;
  if (!readFully(socket, reinterpret_cast<char*>(&length), sizeof length) ||
      length > kMaxMessage) {
    return std::nullopt;
  }
  std::string message(length, '\0');
  if (!readFully(socket, message.data(), length)) return std::nullopt;
  return message;
}

std::vector<size_t> waitForMessages(const std::vector<int>& sockets,
                                    bool untilInterrupt, int timeoutMs) {
  const int64_t until =
      timeoutMs < 0 ? -1 : steadyMilliseconds() + int64_t{timeoutMs};
  std::vector<pollfd> fds;
  for (int fd : sockets) fds.push_back({fd, POLLIN, 0});
  int wake = untilInterrupt ? interruptWakeDescriptor() : -1;
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  std::vector<size_t> ready;
  while (true) {
    if (untilInterrupt && recordedInterrupt() != 0) return ready;
    int wait = -1;
    if (until >= 0) {
      wait = static_cast<int>(
          std::max<int64_t>(until - steadyMilliseconds(), int64_t{0}));
    }
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ready;
    for (size_t i = 0; i < sockets.size(); ++i) {
      if (fds[i].revents != 0) ready.push_back(i);
    }
    if (!ready.empty() || (untilInterrupt && recordedInterrupt() != 0)) {
      return ready;
    }
    if (wake >= 0) drainInterruptWake();
  }
}

void endWorkerInput(WorkerProcess& worker) {
  if (worker.socket < 0 || worker.inputEnded) return;
  ::shutdown(worker.socket, SHUT_WR);
  worker.inputEnded = true;
}

void closeWorkerSocket(WorkerProcess& worker) {
  if (worker.socket < 0) return;
  ::close(worker.socket);
  worker.socket = -1;
}

void interruptWorker(const WorkerProcess& worker) {
  if (worker.pid <= 0) return;
  kill(worker.pid, SIGTERM);
  kill(worker.pid, SIGCONT);
}

int reapWorker(WorkerProcess& worker) {
  if (worker.pid <= 0) return 0;
  int status = 0;
  while (waitpid(worker.pid, &status, 0) < 0) {
    if (errno != EINTR) {
      worker.pid = -1;
      return 0;
    }
  }
  worker.pid = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

int killWorker(WorkerProcess& worker, const std::vector<pid_t>& spared) {
  if (worker.pid > 0) kill(worker.pid, SIGKILL);
  closeWorkerSocket(worker);
  int code = reapWorker(worker);
  killProgramsOfGoneWorkers(spared);
  return code;
}

void killProgramsOfGoneWorkers(const std::vector<pid_t>& spared) {
  killDescendantsBut(spared, kGraceSeconds);
}

}  // namespace pellax
