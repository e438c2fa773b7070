// The parts of a native path text, where only "/" separates. Pure text
// rules: nothing here looks at the file system. (DOS path texts, where "\"
// separates as well, have theirs in dos/dos_path.h.)
#pragma once

#include <string>
#include <string_view>

namespace pellax {

// What follows the last "/": the whole text without one, "" after a
// trailing one. A view into path.
std::string_view nativeNameOf(std::string_view path);

// What comes before the last "/": "" without one, and "" for a name at the
// root ("/name"). A view into path.
std::string_view nativeDirectoryPart(std::string_view path);

// The directory that holds the last component, as a path to open: "."
// without a "/", "/" for a name at the root, else what comes before the
// last "/".
std::string nativeParentOf(std::string_view path);

}  // namespace pellax
