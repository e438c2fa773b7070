// The refusal of a work directory whose emptying would hurt the host.
//
// PELLAX empties its work directory before the first file and after every
// file. One wrong WORKDIR line would so delete the uploads, the host's files
// or the file database; this check runs at start-up, before the work
// directory is entered and before anything is deleted.
#pragma once

#include <string_view>

#include "config/settings.h"
#include "os/env.h"

namespace pellax {

// Throws RunEnd(kExitBadSettings) with a console line that names the WORKDIR
// line, what the directory is or holds and the fix, when the work directory
// (compared by identity, so that links, case and ".." hide nothing):
//   - is the root of a drive (A: to Z:) or the native root "/";
//   - is, or holds, the directory PELLAX was started in, the home directory
//     (PELLAX), the host's directory (RA), the file base directory of
//     config.ra or its HDR, IDX and TXT directories, the directory of any
//     area of files.ra, or the directory of upload (argument 1 made absolute;
//     "" in area runs).
// A relative path among these is taken both as it reads now and as it will
// read once the work directory is current. Host files that cannot be read
// are not looked at here (the run reports them where it needs them); a work
// directory that does not exist passes (entering it fails next).
void refuseHostWorkDirectory(Env& env, const ProgramSettings& settings,
                             std::string_view settingsPath,
                             std::string_view upload);

}  // namespace pellax
