// The sections of the setup check, in the order the driver runs them. Each
// says its lines and adds its problems to the state (check_state.h); a fatal
// failure that leaves one becomes a problem named by its section.
//
//   drives      settings_section.cpp  every PELLAX_DRIVE_<letter>
//   settings    settings_section.cpp  PELLAX.CFG through the run's parser:
//                                     WORKDIR (entered as a run enters it,
//                                     and a file made, written and removed
//                                     there), LOGFILE (opened or created as
//                                     a run opens it), SCANNER, SCANUPLOAD,
//                                     TIMEOUT, CONFINE
//   comments    comments_section.cpp  COMSPEC and the COMMENT lines, read by
//                                     the run's own COMMENT reader
//   host        host_section.cpp      config.ra and its file base, then the
//                                     archiver table (archivers.cpp)
//   areas       areas_section.cpp     files.ra, each area's directory and its
//                                     database files, opened as a run opens
//                                     them
//   scanner     scan_try.cpp          the scanner tried for real
//   unpacker    unpack_try.cpp        the ZIP unpacker tried for real
#pragma once

#include "check/check_state.h"

namespace pellax {

void checkDrives(CheckState& state);

// PELLAX.CFG: its path, then one function per key, in the order a run needs
// them.
void checkSettings(CheckState& state);
void checkWorkDirectorySetting(CheckState& state);
void checkLogFileSetting(CheckState& state);
void checkScanUploadSetting(CheckState& state);
void checkTimeoutSetting(CheckState& state);
// JOBS: how many files an area run works at once, and where.
void checkJobsSetting(CheckState& state);
// UNOPENED: the container types the scanner judges as files.
void checkUnopenedSetting(CheckState& state);

// scanner_section.cpp: the SCANNER line, and clamd's configuration where
// clamd does the scanning.
void checkScannerSetting(CheckState& state);
// SCANERROR and REPORT: what a run does with them.
void checkScanErrorAndReportSettings(CheckState& state);

// confinement_section.cpp: the CONFINE line and whether unpackers can be
// confined to the work directory.
void checkConfinement(CheckState& state);

void checkComments(CheckState& state);
void checkHost(CheckState& state);
void checkArchivers(CheckState& state);
void checkAreas(CheckState& state);
void tryScanner(CheckState& state);
void tryUnpacker(CheckState& state);

}  // namespace pellax
