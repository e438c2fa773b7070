// The outermost frame of each of PELLAX's programs.
#pragma once

#include <functional>

#include "dos/env.h"

namespace pellax {

// Gives body's exit code. A RunEnd that escapes body gives its code, after
// its console line; any other exception (out of memory, a broken invariant)
// gives kErrDeviceFault (162, any other device error), after the console
// line "PELLAX: error 162 (internal failure: WHAT)". So no program of
// PELLAX ends by an abort, whose code a host could not read.
int runEntryPoint(Env& env, const std::function<int()>& body);

}  // namespace pellax
