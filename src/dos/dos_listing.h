// Directory listings by DOS wildcard pattern: which names a listing shows and
// in what order. (dos/directory_listing.h reads the directories.)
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

// The DOS view of a directory's regular files that match a pattern: names,
// the files whose names DOS could hold and that do not begin with "."; and
// passedOver, the others, as they are on disk.
struct DosListing {
  std::vector<std::string> names;
  std::vector<std::string> passedOver;
};

// Adds a regular file (never a symbolic link) that matches the pattern to
// the listing: to names when DOS shows its name, to passedOver otherwise.
void addListedFile(DosListing& listing, std::string_view name);

// Puts the listing in its final form once every file is added: names upper
// case (as stored with asStored), sorted, each once; passedOver sorted.
void finishListing(DosListing& listing, bool asStored);

// What a listing of "*.*" as stored gives of a directory whose regular files
// (never links) are regularFiles: for a caller that has read and typed the
// entries already.
std::vector<std::string> dosNamesAsStored(
    std::vector<std::string> regularFiles);

}  // namespace pellax
