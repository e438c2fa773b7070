// A real-system Env for a test, built from values: the test's drive table
// and start directory, never the process's environment.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "os/posix_env.h"
#include "os/system.h"

namespace pellax::testing {

// A PosixEnv whose drives are the letters given, each mapped to its native
// root (the other drives unmapped), started in startDirectory (empty: the
// process's current directory, as it is). TempDir puts the process's
// current directory back when it goes.
std::unique_ptr<PosixEnv> makeTestEnv(
    std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory = "");

// As above, over system (the in-memory one, testing/memory_system.h),
// started in startDirectory (empty: the system's current directory). The
// system must outlive the Env.
std::unique_ptr<PosixEnv> makeTestEnv(
    System& system, std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory = "");

}  // namespace pellax::testing
