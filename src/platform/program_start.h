// Starting a program with posix_spawn and waiting for it.
#pragma once

#include "platform/env.h"

namespace pellax {

// Starts the program (never through a shell) with the process's environment
// and the redirections, waits for it, and gives its exit code word. A
// program that cannot be started gives started false and startError 2 (it
// does not exist) or 5 (anything else: not a regular file, not executable,
// a redirection file that cannot be opened). An interrupt recorded by the
// handlers is passed on to the child; once the child has ended it throws
// RunEnd(255).
ProgramResult startNativeProgram(const ProgramStart& start);

// The exit code word of a wait status.
uint16_t exitCodeWord(int waitStatus);

}  // namespace pellax
