/*
 * Builds the whole archive in one pass over the entries, filling two buffers: the archive itself
 * with local headers, names and data, and the central directory on the side. The directory is
 * appended after the last entry, because its headers need each entry's offset and the end record
 * needs the directory's own size and start. Both header kinds take their common fields from one
 * helper, so they cannot disagree on CRC, sizes or name length.
 */
#include "base/stored_zip.h"

#include "base/coding.h"
#include "base/crc32.h"

namespace pellax {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersionNeeded = 10;
constexpr uint16_t kVersionMadeByDos = 20;
constexpr uint16_t kVersionMadeByUnix = (3 << 8) | 30;
constexpr uint16_t kMethodStored = 0;
constexpr uint32_t kDosArchiveAttribute = 0x20;

// The fields that the local and the central header share, from the flags
// to the extra field length.
void putSharedFields(std::string* out, const StoredZipEntry& entry,
                     uint32_t crc) {
  putFixed16(out, 0);  // flags
  putFixed16(out, kMethodStored);
  putFixed16(out, kDosTime);
  putFixed16(out, kDosDate);
  putFixed32(out, crc);
  putFixed32(out, static_cast<uint32_t>(entry.data.size()));
  putFixed32(out, static_cast<uint32_t>(entry.data.size()));
  putFixed16(out, static_cast<uint16_t>(entry.name.size()));
  putFixed16(out, 0);  // extra field length
}

}  // namespace

std::string storedZip(const std::vector<StoredZipEntry>& entries) {
  std::string archive;
  std::string central;
  for (const StoredZipEntry& entry : entries) {
    uint32_t crc = crc32(entry.data);
    // Taken before the local header is appended, so it is where that header starts; the first
    // entry gets 0.
    uint32_t offset = static_cast<uint32_t>(archive.size());

    putFixed32(&archive, kLocalSignature);
    putFixed16(&archive, kVersionNeeded);
    putSharedFields(&archive, entry, crc);
    archive += entry.name;
    archive += entry.data;

    putFixed32(&central, kCentralSignature);
    putFixed16(&central,
               entry.unixMode != 0 ? kVersionMadeByUnix : kVersionMadeByDos);
    putFixed16(&central, kVersionNeeded);
    putSharedFields(&central, entry, crc);
    putFixed16(&central, 0);  // comment length
    putFixed16(&central, 0);  // disk number start
    putFixed16(&central, 0);  // internal attributes
    // The shift leaves the low 16 bits zero: mode 0120777 is 0xA1FF and becomes 0xA1FF0000.
    putFixed32(&central, entry.unixMode != 0 ? entry.unixMode << 16
                                             : kDosArchiveAttribute);
    putFixed32(&central, offset);
    central += entry.name;
  }
  // Must be read before central is appended, since the directory starts where the entries end.
  uint32_t centralOffset = static_cast<uint32_t>(archive.size());
  archive += central;
  putFixed32(&archive, kEndSignature);
  putFixed16(&archive, 0);  // this disk
  putFixed16(&archive, 0);  // disk of the central directory
  putFixed16(&archive, static_cast<uint16_t>(entries.size()));
  putFixed16(&archive, static_cast<uint16_t>(entries.size()));
  putFixed32(&archive, static_cast<uint32_t>(central.size()));
  putFixed32(&archive, centralOffset);
  putFixed16(&archive, 0);  // comment length
  return archive;
}

}  // namespace pellax
