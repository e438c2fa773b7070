// The interrupt record shared by the signal handlers and the program start.
#pragma once

#include <sys/types.h>

namespace pellax {

// The child being waited for, so the handlers can pass an interrupt on; 0
// for none. Set around the wait by the program start.
void setRunningChild(pid_t pid);

// The signal recorded by the handlers; 0 when none arrived.
int recordedInterrupt();

// Forgets a recorded interrupt (for tests of the handlers).
void clearRecordedInterrupt();

}  // namespace pellax
