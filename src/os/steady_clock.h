// The monotonic clock, for deadlines and durations within a run.
#pragma once

#include <cstdint>

namespace pellax {

// Seconds, and milliseconds, since an arbitrary fixed point
// (CLOCK_MONOTONIC): never stepped by a change of the wall clock.
double steadySeconds();
int64_t steadyMilliseconds();

}  // namespace pellax
