#include "os/program_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/interrupts.h"
#include "os/steady_clock.h"

namespace pellax {
namespace {

// True once the child has ended (it stays a zombie, not reaped), and when
// it is no longer there to wait for (reaped unseen, where SIGCHLD is
// ignored): a wait must never outlast its child.
bool hasEnded(pid_t pid) {
  siginfo_t info = {};
  int rc;
  do {
    rc = waitid(P_PID, static_cast<id_t>(pid), &info,
                WEXITED | WNOHANG | WNOWAIT);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? info.si_pid == pid : errno == ECHILD;
}

// The longest a wait sleeps before it looks at the child again, with and
// without the descriptor. A SIGCHLD that another thread of a program took
// (tests start programs from several) is so never waited for in vain.
constexpr double kLookAgainSeconds = 0.05;
constexpr double kLookAgainBlindSeconds = 0.01;

// Sleeps in waitid until the child has ended, without reaping it; true
// when it has. False when an interrupt came first (before the sleep, or
// during it): the interrupt handlers then sent target SIGTERM and set the
// alarm of the grace period (interrupts.h), so the sleep never outlasts the
// child or that period. A wait of this kind is woken by the child's end
// itself, on the processor the child ended on; a poll is woken by the
// SIGCHLD it queues, a little later and often on the other one.
bool sleepUntilEnded(pid_t pid, pid_t target) {
  setInterruptTarget(target, kGraceSeconds);
  siginfo_t info = {};
  bool ended =
      recordedInterrupt() == 0 &&
      waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
  setInterruptTarget(0, 0);
  // The SIGCHLD of the end stays pending on the child-end descriptor; the
  // next wait that polls it reads it as another child's and looks again.
  return ended || hasEnded(pid);
}

// The ending of a polled wait: SIGTERM to target on an interrupt or at the
// time-out, SIGKILL once the grace period after it is over.
struct Escalation {
  pid_t target;
  int timeout;
  double started = steadySeconds();
  double killAt = 0;  // when SIGKILL goes; 0 while no SIGTERM was sent
  bool killed = false;
  bool timedOut = false;

  // Sends what is due at now.
  void step(double now) {
    if (killAt == 0 && (recordedInterrupt() != 0 ||
                        (timeout > 0 && now - started >= timeout))) {
      timedOut = recordedInterrupt() == 0;
      kill(target, SIGTERM);
      // After an interrupt in the sleep before the poll, its alarm may
      // already have ended the grace period.
      killAt = interruptGraceOver() ? now : now + kGraceSeconds;
    }
    if (killAt != 0 && !killed && now >= killAt) {
      kill(target, SIGKILL);
      killed = true;
    }
  }

  // How long the next poll may sleep at now, in milliseconds: until the
  // next step is due, and never past lookAgain seconds.
  int pollMilliseconds(double now, double lookAgain) const {
    double wait = -1;
    if (killAt == 0 && timeout > 0) wait = started + timeout - now;
    if (killAt != 0 && !killed) wait = killAt - now;
    if (wait < 0 || wait > lookAgain) wait = lookAgain;
    return static_cast<int>(wait * 1000) + 1;
  }
};

// Reads one SIGCHLD from the child-end descriptor; true when it tells of
// pid's end. One that another child's end took the place of is looked for
// by the caller.
bool readChildEnd(int childEnds, pid_t pid) {
  struct signalfd_siginfo info = {};
  return read(childEnds, &info, sizeof info) == sizeof info &&
         info.ssi_signo == SIGCHLD && static_cast<pid_t>(info.ssi_pid) == pid &&
         (info.ssi_code == CLD_EXITED || info.ssi_code == CLD_KILLED ||
          info.ssi_code == CLD_DUMPED);
}

}  // namespace

int childEndDescriptor() {
  static int fd = [] {
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    if (pthread_sigmask(SIG_BLOCK, &childEnds, nullptr) != 0) return -1;
    return signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK);
  }();
  return fd;
}

WaitEnd waitUntilEnded(pid_t pid, pid_t target, int timeout,
                       RelayReader& output, WriteWatch* watch) {
  if (watch == nullptr && timeout <= 0 && output.fd < 0 &&
      sleepUntilEnded(pid, target)) {
    return {};
  }
  const int childEnds = childEndDescriptor();
  const double lookAgain =
      childEnds >= 0 ? kLookAgainSeconds : kLookAgainBlindSeconds;
  Escalation ending{target, timeout};
  WatchStop stopped = WatchStop::kNone;
  for (;;) {
    double now = steadySeconds();
    if (watch != nullptr && stopped == WatchStop::kNone) {
      stopped = watch->lookIfDue(now);
      if (stopped != WatchStop::kNone) {
        kill(target, SIGKILL);
        ending.killed = true;
        ending.killAt = now;
      }
      now = steadySeconds();
    }
    ending.step(now);
    // A SIGCHLD stays pending until it is read, so an end before the poll
    // is not missed: the poll returns at once.
    struct pollfd fds[3] = {{childEnds, POLLIN, 0},
                            {interruptWakeDescriptor(), POLLIN, 0},
                            {output.fd, POLLIN, 0}};
    int ms = ending.pollMilliseconds(now, lookAgain);
    if (watch != nullptr && stopped == WatchStop::kNone) {
      ms = std::min(ms, static_cast<int>(watch->secondsUntilLook(now) * 1000));
    }
    int ready = poll(fds, 3, ms);
    if (ready > 0 && (fds[1].revents & POLLIN) != 0) drainInterruptWake();
    if (ready > 0 && fds[2].revents != 0) {
      output.pass(/*drain=*/false);
      // Its output has ended, and nothing is timed: the end itself wakes
      // the rest of the wait.
      if (output.fd < 0 && timeout <= 0 && ending.killAt == 0 &&
          watch == nullptr && sleepUntilEnded(pid, target)) {
        break;
      }
    }
    bool ended = ready > 0 && (fds[0].revents & POLLIN) != 0 &&
                 readChildEnd(childEnds, pid);
    if (ended || hasEnded(pid)) break;
    if (ready < 0 && errno != EINTR) {
      // Nothing left to poll on: wait for the end itself. No look can be
      // taken meanwhile, so a watched program is not let run on unwatched.
      if (watch != nullptr && stopped == WatchStop::kNone) {
        stopped = WatchStop::kUnreadable;
        kill(target, SIGKILL);
      }
      siginfo_t info = {};
      while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) !=
                 0 &&
             errno == EINTR) {
      }
      break;
    }
  }
  return {ending.timedOut && stopped == WatchStop::kNone, stopped};
}

}  // namespace pellax
