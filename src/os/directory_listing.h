// Directory listings by DOS wildcard pattern, read from the system (what
// they show: dos/dos_listing.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_listing.h"

namespace pellax {

// The DOS view of the native directory: the regular files (never symbolic
// links) whose names DOS could hold and do not begin with ".", that match
// the pattern; upper case, sorted, each once. With asStored, each name as it
// is stored instead (so spellings that differ in case are each given),
// sorted. Nothing when the directory cannot be read.
std::vector<std::string> listDosNames(const std::string& nativeDirectory,
                                      std::string_view pattern,
                                      bool asStored = false);

// listDosNames, and the regular files (never symbolic links) that match the
// pattern but that it leaves out for their names, as they are on disk,
// sorted: what DOS would not show of them. Both from one walk.
DosListing listDosDirectory(const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored = false);

// listDosDirectory of the directory open as directoryFd, read from its
// start; the descriptor stays open (its position moves).
DosListing listDosDirectoryAt(int directoryFd, std::string_view pattern,
                              bool asStored = false);

// The native paths (nativeDirectory + "/" + name, "./" + name for the current
// directory, so no path begins with "-") of the regular files of any name,
// links to regular files included, that match the pattern; in name order.
std::vector<std::string> listMatchingPaths(const std::string& nativeDirectory,
                                           std::string_view pattern);

}  // namespace pellax
