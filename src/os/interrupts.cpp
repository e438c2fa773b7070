/*
 * Turns a termination signal into two marks that ordinary code can look at later: a signal number
 * and a byte in a pipe. Code that runs on asks checkInterrupt, which throws; code that sleeps
 * polls the read end of the pipe. With a target set, the handler also sends it SIGTERM and starts
 * an alarm. This state is shared by the whole process.
 */
#include "os/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/run_end.h"
#include "os/system.h"

namespace pellax {
namespace {

volatile std::sig_atomic_t gInterrupt = 0;
volatile std::sig_atomic_t gTarget = 0;  // the child a blocking wait waits for
volatile std::sig_atomic_t gGraceSeconds = 0;
volatile std::sig_atomic_t gGraceOver = 0;
int gWakeRead = -1;
int gWakeWrite = -1;
bool gHandlersInstalled = false;

void onInterrupt(int signo) {
  // The calls below may change errno, which the interrupted code may be about to read.
  int saved = errno;
  gInterrupt = signo;
  if (gTarget != 0) {
    kill(static_cast<pid_t>(gTarget), SIGTERM);
    alarm(static_cast<unsigned>(gGraceSeconds));
  }
  if (gWakeWrite >= 0) {
    char byte = 1;
    // A full pipe is readable already; nothing is lost.
    [[maybe_unused]] ssize_t put = write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

void onAlarm(int) { gGraceOver = 1; }

}  // namespace

void setInterruptTarget(pid_t target, int graceSeconds) {
  // Set before gTarget: the handler reads the grace only once it sees a target.
  gGraceSeconds = graceSeconds;
  gTarget = target;
}

bool interruptGraceOver() { return gGraceOver != 0; }

void cancelInterruptAlarm() {
  // The alarm goes first; one that went off between the two steps would set the flag again.
  alarm(0);
  gGraceOver = 0;
}

bool interruptHandlersInstalled() { return gHandlersInstalled; }

int recordedInterrupt() { return gInterrupt; }

void clearRecordedInterrupt() {
  gInterrupt = 0;
  drainInterruptWake();
}

int interruptWakeDescriptor() { return gWakeRead; }

void drainInterruptWake() {
  if (gWakeRead < 0) return;
  char buffer[64];
  while (read(gWakeRead, buffer, sizeof buffer) > 0) {
  }
}

void renewInterruptWake() {
  if (gWakeRead >= 0) {
    close(gWakeRead);
    close(gWakeWrite);
    // installInterruptHandlers makes a pipe only while gWakeRead is negative.
    gWakeRead = gWakeWrite = -1;
  }
  gInterrupt = 0;
  gTarget = 0;
  installInterruptHandlers();
}

void installInterruptHandlers() {
  if (gWakeRead < 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      gWakeRead = fds[0];
      gWakeWrite = fds[1];
    }
  }
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked call returns EINTR
  for (int signo : kInterruptSignals) sigaction(signo, &action, nullptr);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, nullptr);
  gHandlersInstalled = true;
  // Children must be waited for, even when whoever started PELLAX ignored
  // SIGCHLD (which would reap them unseen).
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigaction(SIGCHLD, &standard, nullptr);
}

void removeInterruptHandlers() {
  for (int signo : kInterruptSignals) signal(signo, SIG_DFL);
  // Must come before SIG_DFL for SIGALRM, whose default action ends the process.
  cancelInterruptAlarm();
  signal(SIGALRM, SIG_DFL);
  gHandlersInstalled = false;
}

void checkInterrupt() {
  // The record stays, so a later call throws again.
  if (gInterrupt != 0) throw RunEnd(kExitInterrupted, "interrupted");
}

}  // namespace pellax
