// The part of the DOS path mapping (dos/dos_path.h) that looks at the file
// system, through the System: the case-blind lookup of each component, the
// limit of a relative path's climb, the drive that holds a directory, and the
// drive table of the process environment.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "os/system.h"

namespace pellax {

// Reads PELLAX_DRIVE_A .. PELLAX_DRIVE_Z (either case of the letter; the
// upper-case variable wins when both are set). A trailing "/" of a root is
// dropped; a root given as a relative path is taken from the current
// directory now, once, and kept absolute.
DriveTable drivesFromEnvironment(System& system);

// The drive whose root holds the native directory (both resolved to their
// real paths), the longest root when several do; kNoDrive when none.
int driveHolding(System& system, const DriveTable& drives,
                 const std::string& directory);

// The native path of a DOS path under the drive table and the current drive,
// with the case-blind lookup of every component, "." and ".." taken as
// dos/dos_path.h describes. Empty when the path names an unmapped drive. A
// relative path with no components maps to ".".
std::string mapDosPath(System& system, std::string_view dosPath,
                       const DriveTable& drives, int currentDrive);

// The same, for a caller whose own look (never following a link) just found
// nothing at writtenNativePath of the path, which must not be empty: that
// look is the lookup's first, and is not taken again.
std::string mapDosPathNotAsWritten(System& system, std::string_view dosPath,
                                   const DriveTable& drives, int currentDrive);

// Looks up each component under base (a native directory; empty for the
// current directory) and joins them: each component that exists is found
// exactly, or else without regard to ASCII case among the entries of its
// directory; from the first component that does not exist on, the rest are
// kept as written. asWrittenLooked: the caller has just looked at the whole
// path as written and found nothing there, so that first look is skipped.
std::string resolveComponents(System& system, std::string base,
                              const std::vector<std::string_view>& components,
                              bool asWrittenLooked = false);

}  // namespace pellax
