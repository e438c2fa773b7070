// Emptying the current directory without ever leaving it.
#pragma once

#include <string>
#include <vector>

#include "os/system.h"

namespace pellax {

// Removes every entry of the current directory: files of any name and mode,
// symbolic links (never followed) and subdirectories with their contents.
// Works through descriptors (openat with O_NOFOLLOW, unlinkat), so no link is
// ever followed, and with a bounded number of them whatever the depth: the
// deepest levels stay open, shallower ones are opened again on the way back
// and must be the very directory they were (device and inode), so the walk
// never leaves the tree. When something renames or replaces entries
// meanwhile, the walk starts again from the top (a bounded number of times).
// A subdirectory without owner permissions gets them first. Entries whose
// identity is in spare stay, and so does every subdirectory that holds one.
// Fatal (SystemError) on the first entry that cannot be removed
// ("deleting", the entry named by shown.beneath of its path relative to the
// current directory, "." when that gives nothing). A current directory
// removed under the caller is kMissingDirectory ("emptying").
void emptyCurrentDirectoryTree(const std::vector<FileIdentity>& spare,
                               const ShownPath& shown);

// emptyCurrentDirectoryTree of the directory open as directoryFd, which stays
// open; native names it in reports (as the current directory's path does),
// the entries by their path below it in separator.
void emptyHeldDirectoryTree(int directoryFd, const std::string& native,
                            const std::vector<FileIdentity>& spare,
                            char separator);

}  // namespace pellax
