// The mapping of DOS path texts onto native paths.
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
class DriveTable {
 public:
  // Reads PELLAX_DRIVE_A .. PELLAX_DRIVE_Z (either case of the letter; the
  // upper-case variable wins when both are set). A trailing "/" of a root is
  // dropped; a root given as a relative path is taken from the current
  // directory now, once, and kept absolute.
  static DriveTable fromEnvironment();

  void setRoot(int drive, std::string_view root);
  // Empty for an unmapped drive (or a drive index out of range).
  const std::string& root(int drive) const;

  // The drive whose root holds the native directory (both resolved to their
  // real paths), the longest root when several do; kNoDrive when none.
  int driveHolding(const std::string& directory) const;

 private:
  std::array<std::string, 26> roots_;
};

// The native path of a DOS path under the drive table and the current drive,
// with the case-blind lookup of every component, "." and ".." taken as
// described above. Empty when the path names an unmapped drive. A relative
// path with no components maps to ".".
std::string mapDosPath(std::string_view dosPath, const DriveTable& drives,
                       int currentDrive);

// The native path that mapDosPath gives when the path exists as written,
// without looking at the file system: the components joined under the
// drive's root, "." and ".." taken as above. Empty for an unmapped drive,
// and for a relative path that climbs with "..", whose limit only a look
// can tell.
std::string writtenNativePath(std::string_view dosPath,
                              const DriveTable& drives, int currentDrive);

// Looks up each component under base (a native directory; empty for the
// current directory) and joins them, as described above.
std::string resolveComponents(std::string base,
                              const std::vector<std::string_view>& components);

}  // namespace pellax
