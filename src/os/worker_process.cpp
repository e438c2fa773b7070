/*
 * Forks workers and trades length-prefixed messages with them over socket pairs. PELLAX's ends lie
 * in live_, keyed by id, while a forked worker wraps its own end in a SocketLink; both sides use
 * the same two framing functions. A caller starts a worker, sends, waits for a readable index
 * before receiving, ends the input and finally reaps or kills. Those last two take the id out of
 * live_, which is what turns later calls with it into no-ops.
 */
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
#include <optional>
#include <vector>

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

// End of stream before n bytes is a failure, even after a partial read. With n 0 it succeeds
// without reading, so an empty message stays distinct from a closed channel.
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

bool sendMessage(int socket, std::string_view message) {
  // The prefix is in native byte order, enough between a process and its fork: "abc" travels as 4
  // + 3 = 7 bytes.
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
  // The length is checked before the string is allocated, so a broken prefix cannot ask for
  // gigabytes.
  if (!readFully(socket, reinterpret_cast<char*>(&length), sizeof length) ||
      length > kMaxMessage) {
    return std::nullopt;
  }
  std::string message(length, '\0');
  if (!readFully(socket, message.data(), length)) return std::nullopt;
  return message;
}

// The worker's end: its socket.
class SocketLink : public WorkerLink {
 public:
  explicit SocketLink(int socket) : socket_(socket) {}
  bool send(std::string_view message) override {
    return sendMessage(socket_, message);
  }
  std::optional<std::string> receive() override {
    return receiveMessage(socket_);
  }

 private:
  int socket_;
};

// Waits for one of fds (the last one the wake descriptor when wake) to be
// readable until the steady time until (-1: none); gives the indices of the
// readable ones but the wake descriptor's.
std::vector<size_t> pollSockets(std::vector<pollfd>& fds, bool wake,
                                bool untilInterrupt, int64_t until) {
  const size_t sockets = fds.size() - (wake ? 1 : 0);
  std::vector<size_t> ready;
  while (true) {
    if (untilInterrupt && recordedInterrupt() != 0) return ready;
    int wait = -1;
    // The wait is recomputed from the fixed deadline on every round, so interrupted polls do not
    // lengthen it.
    if (until >= 0) {
      wait = static_cast<int>(
          std::max<int64_t>(until - steadyMilliseconds(), int64_t{0}));
    }
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ready;
    for (size_t i = 0; i < sockets; ++i) {
      // Any event counts, not just POLLIN: a hang-up or error must reach the caller, whose receive
      // then gives nullopt.
      if (fds[i].revents != 0) ready.push_back(i);
    }
    if (!ready.empty() || (untilInterrupt && recordedInterrupt() != 0)) {
      return ready;
    }
    // Only the wake descriptor fired and no interrupt is recorded; left undrained, it would make
    // the next poll return at once.
    if (wake) drainInterruptWake();
  }
}

}  // namespace

PosixWorkers::~PosixWorkers() {
  for (auto& [id, process] : live_) {
    if (process.socket >= 0) ::close(process.socket);
  }
}

std::optional<Workers::Id> PosixWorkers::start(const WorkerBody& body) {
  static const bool reaper = prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0;
  (void)reaper;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return std::nullopt;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(ends[0]);
    // A copy of PELLAX's end kept open here would stop another worker from seeing end of input
    // when PELLAX closes its own.
    for (const auto& [id, other] : live_) {
      if (other.socket >= 0) ::close(other.socket);
    }
    // Requested before the parent check: in the reverse order, a parent ending between the two
    // would go unnoticed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // PELLAX ended between the fork and the request.
    if (getppid() != parent) _exit(255);
    renewInterruptWake();
    SocketLink link(ends[1]);
    // Only the low eight bits reach the parent, so a body giving 256 is reaped as 0.
    _exit(body(link));
  }
  ::close(ends[1]);
  // Ids only count up, so a stale id never names a newer worker.
  live_[++last_] = Process{pid, ends[0], false};
  return last_;
}

const PosixWorkers::Process* PosixWorkers::find(Id worker) const {
  auto it = live_.find(worker);
  return it == live_.end() ? nullptr : &it->second;
}

pid_t PosixWorkers::pidOf(Id worker) const {
  const Process* process = find(worker);
  return process ? process->pid : -1;
}

bool PosixWorkers::send(Id worker, std::string_view message) {
  const Process* process = find(worker);
  return process && sendMessage(process->socket, message);
}

std::optional<std::string> PosixWorkers::receive(Id worker) {
  const Process* process = find(worker);
  if (!process) return std::nullopt;
  return receiveMessage(process->socket);
}

std::vector<size_t> PosixWorkers::waitForMessages(
    const std::vector<Id>& workers, bool untilInterrupt, int timeoutMs) {
  const int64_t until =
      timeoutMs < 0 ? -1 : steadyMilliseconds() + int64_t{timeoutMs};
  std::vector<pollfd> fds;
  for (Id worker : workers) {
    const Process* process = find(worker);
    // An id of no live worker polls -1, which is never readable.
    fds.push_back({process ? process->socket : -1, POLLIN, 0});
  }
  // The wake descriptor goes last, where pollSockets leaves it out, so the indices match those of
  // workers.
  const int wake = untilInterrupt ? interruptWakeDescriptor() : -1;
  if (wake >= 0) fds.push_back({wake, POLLIN, 0});
  return pollSockets(fds, wake >= 0, untilInterrupt, until);
}

void PosixWorkers::endInput(Id worker) {
  auto it = live_.find(worker);
  if (it == live_.end() || it->second.inputEnded) return;
  ::shutdown(it->second.socket, SHUT_WR);
  it->second.inputEnded = true;
}

bool PosixWorkers::inputEnded(Id worker) const {
  const Process* process = find(worker);
  return process && process->inputEnded;
}

void PosixWorkers::interrupt(Id worker) {
  const pid_t pid = pidOf(worker);
  // The guard matters: kill with pid -1 would signal every process PELLAX may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  ::kill(pid, SIGCONT);
}

int PosixWorkers::endProcess(Id worker) {
  auto it = live_.find(worker);
  if (it == live_.end()) return 0;
  // Copied because the erase destroys the entry. Closing the socket before waiting lets a worker
  // blocked on the channel fail out of it and end.
  const Process process = it->second;
  live_.erase(it);
  ::close(process.socket);
  int status = 0;
  while (waitpid(process.pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A worker killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

int PosixWorkers::reap(Id worker) {
  // Must come first: it removes this worker from live_, so the spared list holds just the others,
  // and its orphans have by then passed to PELLAX.
  const int code = endProcess(worker);
  std::vector<pid_t> spared;
  for (const auto& [id, process] : live_) spared.push_back(process.pid);
  killDescendantsBut(spared, kGraceSeconds);
  return code;
}

int PosixWorkers::kill(Id worker) {
  const pid_t pid = pidOf(worker);
  if (pid <= 0) return 0;
  ::kill(pid, SIGKILL);
  return reap(worker);
}

int PosixWorkers::recordedInterrupt() const {
  // Qualified, since the bare name would call this member again without end.
  return pellax::recordedInterrupt();
}

}  // namespace pellax
