#include "base/stored_zip.h"

#include <array>

namespace pellax {
namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint16_t kVersionNeeded = 10;
constexpr uint16_t kVersionMadeBy = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint32_t kDosArchiveAttribute = 0x20;

void putFixed16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

void putFixed32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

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

uint32_t crc32(std::string_view data) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char byte : data) c = table[(c ^ byte) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string storedZip(const std::vector<StoredZipEntry>& entries) {
  std::string archive;
  std::string central;
  for (const StoredZipEntry& entry : entries) {
    uint32_t crc = crc32(entry.data);
    uint32_t offset = static_cast<uint32_t>(archive.size());

    putFixed32(&archive, kLocalSignature);
    putFixed16(&archive, kVersionNeeded);
    putSharedFields(&archive, entry, crc);
    archive += entry.name;
    archive += entry.data;

    putFixed32(&central, kCentralSignature);
    putFixed16(&central, kVersionMadeBy);
    putFixed16(&central, kVersionNeeded);
    putSharedFields(&central, entry, crc);
    putFixed16(&central, 0);  // comment length
    putFixed16(&central, 0);  // disk number start
    putFixed16(&central, 0);  // internal attributes
    putFixed32(&central, kDosArchiveAttribute);
    putFixed32(&central, offset);
    central += entry.name;
  }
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
