/*
 * Selects directory entries by DOS pattern, in two forms. One builds a DosListing from regular
 * files, the other returns sorted native paths ready to open and also accepts links that lead to
 * regular files.
 */
#include "dos/directory_listing.h"

#include <algorithm>

#include "dos/dos_pattern.h"

namespace pellax {

DosListing listDosEntries(const std::vector<DirectoryEntry>& entries,
                          std::string_view pattern, bool asStored) {
  DosListing listing;
  for (const DirectoryEntry& entry : entries) {
    if (entry.kind != EntryKind::kRegular ||
        !matchesDosPattern(pattern, entry.name)) {
      continue;
    }
    addListedFile(listing, entry.name);
  }
  // Runs once, after the last file has been added.
  finishListing(listing, asStored);
  return listing;
}

DosListing listDosDirectory(System& system, const std::string& nativeDirectory,
                            std::string_view pattern, bool asStored) {
  std::vector<DirectoryEntry> entries;
  if (!system.listDirectory(nativeDirectory.empty() ? "." : nativeDirectory,
                            &entries)) {
    // A directory that cannot be read looks the same to the caller as one without a match.
    return {};
  }
  return listDosEntries(entries, pattern, asStored);
}

std::vector<std::string> listMatchingPaths(System& system,
                                           const std::string& nativeDirectory,
                                           std::string_view pattern) {
  // The current directory becomes "./", so a file named "-x" is returned as "./-x".
  std::string prefix = nativeDirectory.empty() || nativeDirectory == "."
                           ? std::string("./")
                           : nativeDirectory;
  // Only adds a slash where none is, so "/" does not become "//".
  if (prefix.back() != '/') prefix += '/';
  std::vector<DirectoryEntry> entries;
  system.listDirectory(nativeDirectory.empty() ? "." : nativeDirectory,
                       &entries);
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : entries) {
    if (!matchesDosPattern(pattern, entry.name)) continue;
    bool regular =
        entry.kind == EntryKind::kRegular ||
        ((entry.kind == EntryKind::kLink || entry.kind == EntryKind::kNone) &&
         system.lookAt(prefix + entry.name, Look::kFollow).kind ==
             EntryKind::kRegular);
    if (regular) names.push_back(entry.name);
  }
  // Sorting before the prefix goes on gives the same order, as all names get the same one.
  std::sort(names.begin(), names.end());
  for (std::string& name : names) name.insert(0, prefix);
  return names;
}

}  // namespace pellax
