// The mapping of DOS path texts onto native paths, as far as it needs no look
// at the file system (dos/path_lookup.h does the looking).
//
//   "C:\FILES\UP"   the root of drive C, then FILES/UP ("C:WORK" = "C:\WORK")
//   "\PELLAX.CFG"   the root of the current drive ("/" with no current drive)
//   "/usr/bin/zip"  native absolute, unchanged
//   "WORK\A.ZIP"    relative to the current directory
//
// "\" and "/" both separate; empty components and "." are dropped, and ".."
// takes away the component before it. As on DOS, a path never leaves its
// drive: ".." at a drive's root stays there, and a relative path climbs no
// higher than the root of the current drive when that drive holds the
// current directory. Native paths are left as they are. Each component
// that exists is found exactly, or else without regard to ASCII case among
// the entries of its directory; from the first component that does not
// exist on, the rest are kept as written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

constexpr int kNoDrive = -1;

// 0 for "A" or "a" up to 25 for "Z" or "z"; kNoDrive for anything else.
int driveIndex(char letter);

enum class DosPathBase {
  kDrive,        // a drive letter and ":"
  kCurrentRoot,  // a leading "\"
  kNative,       // a leading "/"
  kRelative,     // anything else
};

struct ParsedDosPath {
  DosPathBase base = DosPathBase::kRelative;
  int drive = kNoDrive;  // for kDrive
  // The components, without separators or empty ones; views into the text.
  std::vector<std::string_view> components;
};

// Splits a DOS path text. Pure.
ParsedDosPath parseDosPath(std::string_view dosPath);

// The native roots of the drives A to Z; an empty root is an unmapped drive.
// (dos/path_lookup.h reads one from the environment, and tells which drive
// holds a directory.)
class DriveTable {
 public:
  // A trailing "/" of a root is dropped.
  void setRoot(int drive, std::string_view root);
  // Empty for an unmapped drive (or a drive index out of range).
  const std::string& root(int drive) const;

 private:
  std::array<std::string, 26> roots_;
};

// The native path that mapDosPath (dos/path_lookup.h) gives when the path
// exists as written, without looking at the file system: the components joined
// under the drive's root, "." and ".." taken as above. Empty for an unmapped
// drive, and for a relative path that climbs with "..", whose limit only a look
// can tell.
std::string writtenNativePath(std::string_view dosPath,
                              const DriveTable& drives, int currentDrive);

// Where a DOS path starts from natively, and its components below that.
struct NativePlan {
  bool mapped = false;  // false: an unmapped drive
  std::string base;
  std::vector<std::string_view> components;  // views into the text
  // Of a relative path: the ".." that climb above the current directory,
  // not yet in base (only a look can tell how far they may climb).
  size_t climbs = 0;
};

// Plans the native path of a DOS path ("." and ".." taken as above; a native
// path is planned as the components under an empty base).
NativePlan planNativePath(std::string_view dosPath, const DriveTable& drives,
                          int currentDrive);

// Appends a component to a native path, with a "/" between them unless the
// path is empty or ends with one.
void appendComponent(std::string& path, std::string_view component);

// The parts of a DOS path text, by text alone (the drive's colon ends the
// directory part as a separator does: "C:NEW.ZIP" is NEW.ZIP on drive C).
//
// The position of the last "\", "/" or ":"; npos when there is none.
size_t lastDosSeparator(std::string_view path);
// What follows the last "\", "/" or ":": the whole text without one, "" after
// a trailing one. A view into path.
std::string_view lastDosComponent(std::string_view path);
// The directory that holds the last component, as a path that names it: up to
// the last "\" or "/", which stays where it is the root ("\", "C:\"); the
// drive ("C:") for "C:NAME"; "" for a bare name.
std::string dosDirectoryOf(std::string_view path);

}  // namespace pellax
