// Directory listings of the real system: names and kinds, as readdir gives
// them.
#pragma once

#include <string>
#include <vector>

#include "os/system.h"

namespace pellax {

// System::listDirectory over the real system.
bool listNativeDirectory(const std::string& path,
                         std::vector<DirectoryEntry>* entries);

// The entries of the directory open as fd, read from its start (fd stays
// open; its position moves). False, with *entries empty, when it cannot be
// read.
bool listDirectoryAt(int fd, std::vector<DirectoryEntry>* entries);

}  // namespace pellax
