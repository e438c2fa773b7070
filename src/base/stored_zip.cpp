#include "base/stored_zip.h"

#include <string_view>
#include <utility>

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
constexpr uint16_t kVersionNeededDeflated = 20;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint32_t kDosArchiveAttribute = 0x20;

// Bits of a deflate stream, gathered from the lowest bit of each byte up.
class BitWriter {
 public:
  // The count low bits of value, the lowest first.
  void put(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) putBit((value >> i) & 1);
  }
  // A Huffman code of count bits, its highest bit first.
  void putCode(uint32_t code, int count) {
    for (int i = count - 1; i >= 0; --i) putBit((code >> i) & 1);
  }
  std::string finish() {
    if (used_ != 0) bytes_ += static_cast<char>(pending_);
    return std::move(bytes_);
  }

 private:
  void putBit(uint32_t bit) {
    pending_ |= bit << used_;
    if (++used_ == 8) {
      bytes_ += static_cast<char>(pending_);
      pending_ = 0;
      used_ = 0;
    }
  }
  std::string bytes_;
  uint32_t pending_ = 0;
  int used_ = 0;
};

// The fields that the local and the central header share, from the flags
// to the extra field length; stored: the entry's data as written.
void putSharedFields(std::string* out, const StoredZipEntry& entry,
                     uint32_t crc, const std::string& stored) {
  putFixed16(out, 0);  // flags
  putFixed16(out, entry.deflated ? kMethodDeflated : kMethodStored);
  putFixed16(out, kDosTime);
  putFixed16(out, kDosDate);
  putFixed32(out, crc);
  putFixed32(out, static_cast<uint32_t>(stored.size()));
  putFixed32(out, static_cast<uint32_t>(entry.data.size()));
  putFixed16(out, static_cast<uint16_t>(entry.name.size()));
  putFixed16(out, 0);  // extra field length
}

}  // namespace

std::string deflateLiterals(std::string_view data) {
  BitWriter bits;
  bits.put(1, 1);  // the final block
  bits.put(1, 2);  // fixed Huffman codes
  for (unsigned char c : data) {
    if (c < 144) {
      bits.putCode(0x30 + c, 8);
    } else {
      bits.putCode(0x190 + (c - 144), 9);
    }
  }
  bits.putCode(0, 7);  // the end of the block: code 256
  return bits.finish();
}

std::string storedZip(const std::vector<StoredZipEntry>& entries) {
  std::string archive;
  std::string central;
  for (const StoredZipEntry& entry : entries) {
    uint32_t crc = crc32(entry.data);
    uint32_t offset = static_cast<uint32_t>(archive.size());
    const std::string stored =
        entry.deflated ? deflateLiterals(entry.data) : entry.data;
    const uint16_t needed =
        entry.deflated ? kVersionNeededDeflated : kVersionNeeded;

    putFixed32(&archive, kLocalSignature);
    putFixed16(&archive, needed);
    putSharedFields(&archive, entry, crc, stored);
    archive += entry.name;
    archive += stored;

    putFixed32(&central, kCentralSignature);
    putFixed16(&central,
               entry.unixMode != 0 ? kVersionMadeByUnix : kVersionMadeByDos);
    putFixed16(&central, needed);
    putSharedFields(&central, entry, crc, stored);
    putFixed16(&central, 0);  // comment length
    putFixed16(&central, 0);  // disk number start
    putFixed16(&central, 0);  // internal attributes
    putFixed32(&central, entry.unixMode != 0 ? entry.unixMode << 16
                                             : kDosArchiveAttribute);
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
