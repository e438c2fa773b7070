// The interrupt record shared by the signal handlers, the program start and
// every wait of PELLAX.
//
// The handlers for SIGINT, SIGTERM and SIGHUP (installInterruptHandlers in
// env.h) record the signal and make the wake descriptor readable; they are
// installed without SA_RESTART, so a blocking system call returns EINTR.
// Whoever waits polls the wake descriptor beside what it waits on, or, for
// a child it sleeps in the system for, names it with setInterruptTarget; so
// an interrupt ends any wait, however it arrives.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace pellax {

// The signals the handlers catch. A child gets them reset to their default
// action before it starts its program.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// True once installInterruptHandlers has run: the signals above then have
// handlers, which an exec resets to their default action.
bool interruptHandlersInstalled();

// Puts the signals above back to their default action (for tests of the
// handlers).
void removeInterruptHandlers();

// For a wait that sleeps in the system until a child ends and so cannot poll
// the wake descriptor. While target is set (a child, or a group as a
// negative number; 0: none), an interrupt also sends SIGTERM to target and
// sets an alarm of graceSeconds whose SIGALRM only interrupts a blocking call:
// an interrupt that comes just before the wait sleeps still ends it, once
// the child ends or the grace period is over. The alarm's handler is
// installed with the others.
void setInterruptTarget(pid_t target, int graceSeconds);

// True once that alarm has gone off since the last interrupt.
bool interruptGraceOver();

// Cancels the alarm an interrupt set, if any.
void cancelInterruptAlarm();

// The signal recorded by the handlers; 0 when none arrived.
int recordedInterrupt();

// Forgets a recorded interrupt (for tests of the handlers).
void clearRecordedInterrupt();

// A descriptor (non-blocking, close-on-exec) that is readable once an
// interrupt has been recorded: poll it with what you wait on. -1 before the
// handlers are installed. It stays readable until drainInterruptWake.
int interruptWakeDescriptor();

// Reads what the handlers wrote to the wake descriptor.
void drainInterruptWake();

// In a process forked from PELLAX: a wake descriptor of its own in place of
// the inherited one (which PELLAX reads), and no interrupt recorded.
void renewInterruptWake();

}  // namespace pellax
