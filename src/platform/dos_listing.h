// Directory listings by DOS wildcard pattern.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellax {

// Splits a DOS pattern text into its directory (with the separator that ends
// it, so "\*.ZIP" keeps "\" and "C:*.*" keeps "C:"; empty for the current
// directory) and its last component, the pattern.
void splitDosPattern(std::string_view dosPattern, std::string_view& directory,
                     std::string_view& pattern);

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
struct DosListing {
  std::vector<std::string> names;
  std::vector<std::string> passedOver;
};
DosListing listDosDirectory(const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored = false);

// What listDosNames(directory, "*.*", asStored=true) gives of a directory
// whose regular files (never links) are regularFiles: for a caller that has
// read and typed the entries already.
std::vector<std::string> dosNamesAsStored(
    std::vector<std::string> regularFiles);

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
