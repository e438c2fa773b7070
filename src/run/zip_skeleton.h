// What of a ZIP archive is not its entries' contents: the bytes a virus
// could hide in that no unpack brings out. An upload whose every entry was
// unpacked and accounted for needs only these bytes scanned beside its
// tree; clamd then never unpacks the upload a second time.
//
// The walk is strict and fails closed: it gives the skeleton only for a ZIP
// that is its entries and their directory and nothing else, every entry's
// data checked against the directory. Anything else is refused with a
// reason, and the upload is scanned whole as before:
//   - bytes before the first entry (a self-extractor's stub), between two
//     entries, between the last entry and the central directory, or between
//     that and its end record (bytes appended after an archive shift the
//     end record away from the file's end);
//   - more than one end record that could end the file (a comment that
//     holds one), more than one disk, the 64-bit extension;
//   - a central directory that is not exactly its entries, an entry whose
//     local header, name, flags, method, sizes or CRC differ from its
//     directory entry's, two entries at one offset;
//   - an encrypted entry, a method other than stored and deflated, deflated
//     data that ends before its compressed size (bytes behind the stream
//     that no unpacker writes out) or inflates to another size or CRC;
//   - an entry that is neither a regular file nor an empty directory (a
//     link's target is data that the unpack never leaves as a file).
// The skeleton is the file's bytes in order with each entry's data left
// out: every local header with its name and extra field, every data
// descriptor, the central directory with its entries' comments, the end
// record and the archive's comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/archive_listing.h"

namespace pellax {

// Reads exactly n bytes at offset into buffer; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, char* buffer, size_t n)>;

struct ZipSkeleton {
  std::string bytes;
  // Every entry as its directory entry names it, with its size: a
  // directory (a name that ends with "/" or a Unix directory mode) or a
  // regular file.
  std::vector<ListedEntry> entries;
};

// A skeleton larger than this is refused (the upload is scanned whole).
inline constexpr size_t kMaxZipSkeleton = 16 * 1024 * 1024;

// The skeleton of the ZIP of size bytes that read gives; nothing, with *why
// saying what was refused (or what could not be read), for every archive
// the walk above refuses and every file that is no ZIP at all.
std::optional<ZipSkeleton> zipSkeleton(const ReadAt& read, uint64_t size,
                                       std::string* why);

}  // namespace pellax
