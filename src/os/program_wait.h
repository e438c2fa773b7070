// Waiting for a started program (program_start.cpp) to end, with its
// time-out, the interrupts, and its output relayed meanwhile.
#pragma once

#include <sys/types.h>

#include "os/relay_pipe.h"
#include "os/write_watch.h"

namespace pellax {

// The descriptor that becomes readable when a child of PELLAX ends: a
// signalfd for SIGCHLD, which stays blocked in the thread from its first
// call on (every child unblocks it before its program starts). Cheaper
// than a process descriptor per start. -1 where there is none. Called
// before the first clone, so that no child can end before it is blocked.
int childEndDescriptor();

struct WaitEnd {
  bool timedOut = false;
  WatchStop stopped = WatchStop::kNone;  // why the watch stopped it
};

// Waits until the child pid has ended, without reaping it, handing on its
// output meanwhile. target: the child, or its group (negative) for a
// program of its own session. An interrupt, or the time-out (seconds; 0:
// none), sends SIGTERM to target, SIGKILL after the grace period. With no
// time-out, once there is no output (left) to pass on, the wait sleeps in
// waitid until the end or an interrupt.
//
// With watch, the wait looks whenever a look is due, for as long as the
// child runs, and never sleeps past the next one; once a look gives a
// reason to stop, target gets SIGKILL at once and the wait gives that
// reason when the child has ended.
WaitEnd waitUntilEnded(pid_t pid, pid_t target, int timeout,
                       RelayReader& output, WriteWatch* watch = nullptr);

}  // namespace pellax
