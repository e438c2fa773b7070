// The process's own view of Linux paths: its current directory and the
// real path of a name.
#pragma once

#include <string>

namespace pellax {

// The current directory's absolute path; empty when it cannot be told
// (removed, or longer than PATH_MAX).
std::string currentDirectory();

// The absolute path of path with every link, "." and ".." resolved; empty
// when path is empty or cannot be resolved.
std::string realPathOf(const std::string& path);

}  // namespace pellax
