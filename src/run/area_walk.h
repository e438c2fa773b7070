// The command line and the walk over the host's file areas.
//
// Three modes: a single upload (argument 1 a path or pattern, worked in the
// area whose path is its directory), one area ("AREA n") and every area
// ("AREA", "AREA 0" or a number that is not one). files.ra is held open for
// the walk and read as 168-byte records.
#pragma once

#include <string>
#include <string_view>

#include "run/session.h"

namespace pellax {

// Sets fullPath, nameExt and directory of the current file from argument 1.
void splitFirstArgument(Session& session);

// True when an argument from the second on, upper-cased, equals word.
bool hasSwitch(const CommandLine& commandLine, std::string_view word);

// The mode selection and the walk; calls processFile for every file found
// and ends the run normally after the last (never returns).
[[noreturn]] void walkAreas(Session& session);

}  // namespace pellax
