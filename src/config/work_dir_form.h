// WORKDIR is written as a DOS path with its drive. The comment step, the
// scanner's WORKDIR\*.* and the emptying join names to it with "\", and a
// path without a drive names another directory for every current directory
// the host starts PELLAX in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dos/env.h"

namespace pellax {

// What is wrong with how WORKDIR is written ("is a Linux path") and its fix,
// the DOS form to write in its place ("write it as C:\W3").
struct WorkDirForm {
  std::string what;
  std::string fix;
};

// nullopt for a drive letter, ":" and the path; otherwise the problem. Looks
// at the drive table (PELLAX_DRIVE_<letter>) and the current directory
// only; never fatal.
std::optional<WorkDirForm> workDirFormProblem(Env& env,
                                              std::string_view workDir);

}  // namespace pellax
