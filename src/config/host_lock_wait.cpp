/*
 * Builds a lock wait whose limit and console notice share one resolved number of seconds.
 */
#include "config/host_lock_wait.h"

#include <string>
#include <string_view>

namespace pellax {

LockWait hostFileLockWait(Env& env, std::string_view dosPath, int seconds) {
  LockWait wait;
  wait.seconds = seconds > 0 ? seconds : kDefaultLockWaitSeconds;
  // The callback owns a copy of the path but only refers to env, which must outlive it.
  wait.waiting = [&env, path = std::string(dosPath), bound = wait.seconds] {
    env.writeConsole("PELLAX: waiting up to " + std::to_string(bound) +
                     (bound == 1 ? " second" : " seconds") +
                     " for another process to release its lock on " + path +
                     " [" + env.nativePath(path) + "]");
  };
  return wait;
}

}  // namespace pellax
