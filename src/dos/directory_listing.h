// Directory listings by DOS wildcard pattern, read through the System (what
// they show: dos/dos_listing.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_listing.h"
#include "os/system.h"

namespace pellax {

// The DOS view of entries of a directory: the regular files (never symbolic
// links) whose names DOS could hold and do not begin with ".", that match
// the pattern; upper case, sorted, each once. With asStored, each name as it
// is stored instead (so spellings that differ in case are each given),
// sorted. In passedOver, the regular files that match the pattern but that
// it leaves out for their names, as they are on disk, sorted.
DosListing listDosEntries(const std::vector<DirectoryEntry>& entries,
                          std::string_view pattern, bool asStored = false);

// listDosEntries of the native directory; nothing when it cannot be read.
DosListing listDosDirectory(System& system, const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored = false);

// The native paths (nativeDirectory + "/" + name, "./" + name for the current
// directory, so no path begins with "-") of the regular files of any name,
// links to regular files included, that match the pattern; in name order.
std::vector<std::string> listMatchingPaths(System& system,
                                           const std::string& nativeDirectory,
                                           std::string_view pattern);

}  // namespace pellax
