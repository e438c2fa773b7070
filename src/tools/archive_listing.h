// Every entry accounted for: an archive's own listing, read by a lister
// that is not its unpacker, and its comparison with what the unpack
// brought out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

class Env;

struct ListedEntry {
  enum class Kind : char { kRegular = 'r', kDirectory = 'd', kOther = 'o' };
  std::string name;  // as the archive stores it
  uint64_t size = 0;
  Kind kind = Kind::kRegular;
};

// An archive's entries, or why they could not be read (failure not empty).
struct ArchiveListing {
  std::vector<ListedEntry> entries;
  std::string failure;
  bool ok() const { return failure.empty(); }
};

// Who lists an archive of a type (an archiver entry's extension, any case):
// the archive library in pellax-list, lsar, 7z (for the types only it
// reads), or nothing (the file is then not checked to the end).
enum class ListerKind { kNone, kLibrary, kLsar, kSevenZip };
ListerKind listerFor(std::string_view type);

// The library's format names for a type of kLibrary ("zip", "7zip", ...;
// "tar" also takes every compression filter).
std::vector<std::string_view> libraryFormatsFor(std::string_view type);

// The lister's answer as it travels: "OK\n" and one line per entry (kind,
// size in decimal, the name in hexadecimal), or "FAIL " and a reason.
std::string encodeListing(const ArchiveListing& listing);
// The answer read back; a broken one is a failure of its own.
ArchiveListing decodeListing(std::string_view answer);

// lsar -j's output read as a listing (lsarError or a broken text: failure).
ArchiveListing parseLsarJson(std::string_view json);

// The technical listing of 7z l -slt read as a listing: the blocks after
// the line of dashes, each "Key = value" lines ended by an empty one. A
// block with "Folder = +" is a directory, one whose Attributes show a link
// (" l" before the modes) another entry; every other needs its Size. No
// line of dashes, or a block without a Path: failure.
ArchiveListing parseSevenZipSlt(std::string_view text);

// A regular file the unpack brought out: its path below the unpack's own
// directory ("/" between components) and its size.
struct UnpackedFile {
  std::string path;
  uint64_t size = 0;
};

// The first listed regular entry that the tree does not account for: the
// names compared as unpackers map them (case-blind, "\" as "/", leading
// "/" and "./" and control characters dropped, a run of non-ASCII bytes
// as one character, whatever encoding wrote it), each tree file accounting for
// one entry only, so two entries of one name need two files. kNone when every
// one is there with its listed size. Directories and other entries are not
// counted; files that no entry lists are not looked at.
struct EntryMismatch {
  enum class Kind { kNone, kMissing, kSize };
  Kind kind = Kind::kNone;
  std::string entry;        // as listed
  uint64_t listedSize = 0;  // kSize: the sizes
  uint64_t foundSize = 0;
};
EntryMismatch compareWithTree(const std::vector<ListedEntry>& listed,
                              const std::vector<UnpackedFile>& tree);

// The name as compareWithTree compares it.
std::string comparedName(std::string_view name);

// Lists archives. Never fatal: a failure is in the listing.
class ArchiveLister {
 public:
  virtual ~ArchiveLister() = default;
  // The entries of the archive at the native path, read as type.
  // timeoutSeconds bounds the listing (0: none).
  virtual ArchiveListing list(const std::string& nativeArchive,
                              std::string_view type,
                              unsigned timeoutSeconds) = 0;
  // Starts now what listing an archive of type needs where that stands
  // beside the run, so that its start overlaps the unpack before the
  // listing. Never fatal: a start that fails is left to list(), which
  // tries again and says why.
  virtual void prepare(std::string_view type) = 0;
};

// The real lister: pellax-list beside pellax (Env::programDirectory),
// started once as a standing program at its first use (again in a forked
// worker, or after it failed), and lsar and 7z (a confined start per
// archive) for the types of kLsar and kSevenZip.
std::unique_ptr<ArchiveLister> makeProgramLister(Env& env);

}  // namespace pellax
