#include "platform/interrupts.h"

#include <signal.h>

#include <csignal>

#include "platform/env.h"
#include "platform/run_end.h"

namespace pellax {
namespace {

volatile std::sig_atomic_t gInterrupt = 0;
volatile std::sig_atomic_t gChild = 0;

void onInterrupt(int signo) {
  gInterrupt = signo;
  pid_t child = static_cast<pid_t>(gChild);
  if (child > 0) kill(child, signo);
}

}  // namespace

void setRunningChild(pid_t pid) {
  gChild = static_cast<std::sig_atomic_t>(pid);
  // An interrupt that came between the start and this point has not reached
  // the child yet.
  int signo = gInterrupt;
  if (pid > 0 && signo != 0) kill(pid, signo);
}

int recordedInterrupt() { return gInterrupt; }

void clearRecordedInterrupt() { gInterrupt = 0; }

void installInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigfillset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked wait returns EINTR
  for (int signo : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signo, &action, nullptr);
  }
}

void checkInterrupt() {
  if (gInterrupt != 0) throw RunEnd(kExitInterrupted, "PELLAX: interrupted");
}

}  // namespace pellax
