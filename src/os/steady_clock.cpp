/*
 * Reads CLOCK_MONOTONIC as fractional seconds or whole milliseconds; the latter drop the
 * remainder, so 2 s and 1999999 ns give 2001.
 */
#include "os/steady_clock.h"

#include <time.h>

namespace pellax {

double steadySeconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) +
         static_cast<double>(now.tv_nsec) / 1e9;
}

int64_t steadyMilliseconds() {
  struct timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace pellax
