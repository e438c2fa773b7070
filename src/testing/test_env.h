// A real-system Env for a test, built from values: the test's drive table
// and start directory, never the process's environment.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "dos/dos_view.h"
#include "os/system.h"

namespace pellax::testing {

// A DosView whose drives are the letters given, each mapped to its native
// root (the other drives unmapped), started in startDirectory (empty: the
// process's current directory, as it is). TempDir puts the process's
// current directory back when it goes.
std::unique_ptr<DosView> makeTestEnv(
    std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory = "");

// As above, over system (the in-memory one, testing/memory_system.h),
// started in startDirectory (empty: the system's current directory). The
// system must outlive the Env.
std::unique_ptr<DosView> makeTestEnv(
    System& system, std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory = "");

}  // namespace pellax::testing
