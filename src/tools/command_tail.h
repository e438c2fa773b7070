// Command tails: how one DOS command tail becomes the argument list of a
// program started on this system.
//
// The tail is split at blanks with no quoting rules, so no character in it is
// syntax: a ";", a quote or "$(...)" reaches the program as part of one
// literal argument. Arguments that are DOS paths are mapped to native paths;
// a wildcard in their last component is expanded here, since no shell ever
// sees the arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellax {

class Env;

// The words of a tail, split at blanks (0x20 only; a tab is an ordinary
// character); runs of blanks give no empty words.
std::vector<std::string> splitTail(std::string_view tail);

// DOS paths whose native paths a caller has found already, for the
// arguments of one program start.
struct KnownPath {
  std::string_view dosPath;
  std::string_view nativePath;
};
using KnownPaths = std::vector<KnownPath>;

// The native path of dosPath: as known gives it, else Env::nativePath.
std::string nativePathOf(Env& env, std::string_view dosPath,
                         const KnownPaths& known);

// True when the word begins with a drive letter and ":" or holds a "\".
bool isDosPathArgument(std::string_view word);

// The program arguments for the words, in order:
// - a DOS-path word whose last component is "*.*" becomes its directory,
//   mapped ("C:\WORK\*.*" -> "/srv/c/WORK"), so the program sees every file
//   there, hidden and long names included;
// - a DOS-path word with any other "*" or "?" in its last component becomes
//   the native paths of the regular files that match, in name order, and
//   nothing when none match;
// - any other DOS-path word is mapped to its native path; one on an unmapped
//   drive is passed as written;
// - every other word passes unchanged.
// A DOS path that is one of known (a directory given as "DIR\*.*" too) maps
// to the native path given there, with no look at the file system.
std::vector<std::string> mapArguments(Env& env,
                                      const std::vector<std::string>& words,
                                      const KnownPaths& known = {});

}  // namespace pellax
