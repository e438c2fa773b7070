// Emptying the current directory without ever leaving it.
#pragma once

#include <vector>

#include "platform/env.h"

namespace pellax {

// Removes every entry of the current directory: files of any name and mode,
// symbolic links (never followed) and subdirectories with their contents.
// Works through descriptors (openat with O_NOFOLLOW, unlinkat), so no link
// and no ".." is ever walked. A subdirectory without owner permissions gets
// them first. Entries whose identity is in spare stay, and so does every
// subdirectory that holds one. Fatal on the first entry that cannot be
// removed ("deleting", the entry's path relative to the current directory).
void emptyCurrentDirectoryTree(const std::vector<FileIdentity>& spare);

}  // namespace pellax
