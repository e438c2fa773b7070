// A ZIP archive of stored (uncompressed) entries, made in memory: the small
// archive that the setup check gives the host's ZIP unpacker. An entry may
// be deflated instead (method 8), so that its bytes are found only by a
// program that inflates them.
//
// Layout (every field little-endian; offsets within each record):
//
// Local file header, one per entry, followed by the entry's name and data:
//   0  4  signature 0x04034B50
//   4  2  version needed to extract: 10 (1.0, stored entries)
//   6  2  general purpose flags: 0
//   8  2  compression method: 0 (stored)
//  10  2  modification time (DOS): kDosTime
//  12  2  modification date (DOS): kDosDate
//  14  4  CRC-32 of the data
//  18  4  compressed size (= the data's size)
//  22  4  uncompressed size
//  26  2  name length
//  28  2  extra field length: 0
//  30     the name
//
// Central directory header, one per entry, after the last entry's data:
//   0  4  signature 0x02014B50
//   4  2  version made by: 20 (high byte 0: MS-DOS attributes); for an
//         entry with a Unix mode 0x031E (high byte 3: Unix attributes)
//   6  2  version needed to extract: 10
//   8 ..  flags, method, time, date, CRC-32, sizes, name length and extra
//         length as in the local header (its offsets 6 to 29, here 8 to 31)
//  32  2  comment length: 0
//  34  2  disk number where the entry starts: 0
//  36  2  internal attributes: 0
//  38  4  external attributes: 0x20 (DOS archive bit); for an entry with a
//         Unix mode, the mode in the high 16 bits
//  42  4  offset of the entry's local header from the start of the archive
//  46     the name
//
// End of central directory record, last:
//   0  4  signature 0x06054B50
//   4  2  number of this disk: 0
//   6  2  disk where the central directory starts: 0
//   8  2  entries on this disk
//  10  2  entries in all
//  12  4  size of the central directory in bytes
//  16  4  offset of the central directory from the start of the archive
//  20  2  archive comment length: 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

struct StoredZipEntry {
  std::string name;  // as stored: "/" separates directories
  std::string data;
  // 0: a DOS entry (archive bit). Else the entry's Unix mode, file type
  // included, which unpackers restore: 0120777 makes a symbolic link whose
  // target is data.
  uint32_t unixMode = 0;
  // The data as a deflate stream (method 8, version needed 20) that
  // deflateLiterals makes, so that no byte of it shows in the archive.
  bool deflated = false;
};

// A raw deflate stream (RFC 1951) of the bytes: one final block of the fixed
// Huffman codes, every byte a literal (no match), then the end of the block.
// About 9/8 of the data's size; for the setup check's few bytes.
std::string deflateLiterals(std::string_view data);

// Every entry's modification time: 1 January 2000, 00:00:00.
constexpr uint16_t kDosTime = 0;
constexpr uint16_t kDosDate = (20 << 9) | (1 << 5) | 1;

// Local and central header sizes without the name, and the end record's.
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndRecordSize = 22;

// The bytes of a ZIP archive that holds the entries, in order, stored (or
// deflated, those that say so).
// Requires at most 65535 entries, each name at most 65535 bytes, and the
// whole archive under 4 GiB (the format's limits without its 64-bit
// extension); the setup check's archive is a few hundred bytes.
std::string storedZip(const std::vector<StoredZipEntry>& entries);

}  // namespace pellax
