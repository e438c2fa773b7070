// The refusal of a work directory whose emptying would hurt the host.
//
// PELLAX empties its work directory before the first file and after every
// file. One wrong WORKDIR line would so delete the uploads, the host's files
// or the file database; this check runs at start-up, before the work
// directory is entered and before anything is deleted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_records.h"
#include "config/settings.h"
#include "dos/env.h"

namespace pellax {

// The host's files both start-up guards read: config.ra and the directory
// of every area of files.ra, as readHostConfigQuietly and areaDirectoriesOf
// give them. Read once for both guards of a start, which need them as they
// are at that start, not at two moments.
struct HostGuardFiles {
  std::optional<HostConfigRecord> config;
  std::vector<std::string> areas;
};

// Both, read now. Never fatal.
HostGuardFiles readHostGuardFiles(Env& env);

// Why a run refuses the directory it would work in, before anything of the
// run is done: what the directory is or holds, and the fix.
struct Refusal {
  std::string what;
  std::string fix =
      "PELLAX empties its work directory, so give WORKDIR a directory of its "
      "own";
};

// The refusal of the work directory, nullopt when none, when the work
// directory (compared by identity, so that links, case and ".." hide
// nothing):
//   - is the root of a drive (A: to Z:) or the native root "/";
//   - is, or holds, the directory PELLAX was started in, the home directory
//     (PELLAX), the host's directory (RA), the file base directory of
//     config.ra or its HDR, IDX and TXT directories, the directory of any
//     area of files.ra, or the directory of upload (argument 1 made absolute;
//     "" in area runs);
//   - is, or holds, the directory of a file a run writes outside it (the
//     activity log and the report of REPORT: so a relative LOGFILE or
//     REPORT, which lies in the work directory, is refused);
//   - is, or holds, the directory of PELLAX's own programs, of the scanner
//     program (of the clamd socket, for clamd:), of the program of every
//     archiver entry of config.ra, of the command interpreter (COMSPEC) and
//     of the program of every COMMENT line (a bare name as the interpreter
//     finds it along PATH); a program given as a bare name adds nothing;
//   - is, or holds, the scanner's signature database: every "-d" and
//     "--database" of the SCANNER options (the directory that holds it when
//     it names a file), else for clamdscan and clamd: the DatabaseDirectory
//     of clamd's configuration (clamdscan's --config-file, else
//     /etc/clamav/clamd.conf) when it can be read, else for a ClamAV scanner
//     ClamAV's default /var/lib/clamav.
// A relative path among these is taken both as it reads now and as it will
// read once the work directory is current. Host files that cannot be read
// are not looked at here (the run reports them where it needs them); a work
// directory that does not exist passes (entering it fails next). host: the
// host's files as read for this start; nullptr reads them here. Fatal only
// for an interrupt.
std::optional<Refusal> hostWorkDirectoryRefusal(
    Env& env, const ProgramSettings& settings, std::string_view settingsPath,
    std::string_view upload, const HostGuardFiles* host = nullptr);

// Ends the run as refuseWorkDirectory does with hostWorkDirectoryRefusal's
// refusal, if there is one.
void refuseHostWorkDirectory(Env& env, const ProgramSettings& settings,
                             std::string_view settingsPath,
                             std::string_view upload,
                             const HostGuardFiles* host = nullptr);

// path as it will read once the work directory workDir is current: a
// relative path lies under it, and "\..." lies on its drive. Pure.
std::string seenFromWorkDirectory(std::string_view workDir,
                                  std::string_view path);

// config.ra as it can be read now; nullopt when it cannot (short, missing).
// Never fatal.
std::optional<HostConfigRecord> readHostConfigQuietly(Env& env);

// The directory of every record of files.ra, in order (record i is area
// i + 1; "" for a record without one), as much of it as can be read; empty
// when it cannot be read. Never fatal.
std::vector<std::string> areaDirectoriesOf(Env& env);

// The refusal as it names the WORKDIR line:
//   "WORKDIR C:\WORK (line 1 of C:\PELLAX\PELLAX.CFG) <what>; <fix>"
// (control bytes shown as "?").
std::string workDirectoryRefusalText(const ProgramSettings& settings,
                                     std::string_view settingsPath,
                                     const Refusal& refusal);

// Throws RunEnd(kExitBadSettings), its reason workDirectoryRefusalText's
// text and "; nothing was done".
[[noreturn]] void refuseWorkDirectory(const ProgramSettings& settings,
                                      std::string_view settingsPath,
                                      const Refusal& refusal);

}  // namespace pellax
