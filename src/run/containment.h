// The limits of the programs a run starts, set at start-up: the TIMEOUT,
// and the confinement of unpackers to the work directory.
#pragma once

#include <string>

#include "run/session.h"

namespace pellax {

// Gives the Env the run's program time-out and prepares the confinement of
// unpackers to the work directory. Called before the work directory is
// entered, so that a refusal leaves everything as it is: a TIMEOUT that is
// not a number of seconds, and CONFINE REQUIRED where the system cannot
// confine, and as root a work directory that the unpackers' IDs cannot
// reach, end the run with 99 (RunEnd, a console report naming the setting);
// without CONFINE REQUIRED a system that cannot confine is named once on the
// console. A missing work directory is left to entering it.
void containPrograms(Session& session, const std::string& settingsPath);

}  // namespace pellax
