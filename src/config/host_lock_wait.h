// How a run waits for a lock on one of the host's own files (its file
// database, the upload record, the activity log) that another program of
// the host holds.
#pragma once

#include <string_view>

#include "dos/env.h"

namespace pellax {

// How long a run waits for a lock on one of the host's files that another
// program holds, when PELLAX.CFG sets no TIMEOUT.
constexpr int kDefaultLockWaitSeconds = 60;

// The wait of a run for a lock on the host's file at dosPath: at most
// seconds (0: kDefaultLockWaitSeconds), with the console line
//   "PELLAX: waiting up to 60 seconds for another process to release its lock
//    on C:\FDB\TXT\FDB1.TXT [/srv/bbs/FDB/TXT/FDB1.TXT]"
// when the lock is not free at once.
LockWait hostFileLockWait(Env& env, std::string_view dosPath, int seconds);

}  // namespace pellax
