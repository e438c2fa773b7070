// The host's file-database records, as byte layouts.
//
// FDB<n>.HDR: records of 194 bytes (FileHeaderRecord), numbered from 0.
//   offset 0     counted string, capacity 12   fileName (NAME.EXT)
//   offset 170   signed 32-bit little-endian   descriptionOffset
// FDB<n>.IDX: records of 41 bytes (FileIndexRecord), numbered from 0.
//   offset 0     counted string, capacity 12   fileName
//   offset 37    signed 32-bit little-endian   descriptionOffset
// FDB<n>.TXT: a byte stream; a description is its lines, each followed by
// CR LF, then the two bytes 0x20 0x00. descriptionOffset is the offset of
// its first byte.
//
// Every byte not named belongs to the host and is carried through unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/coding.h"

namespace pellax {

// A fixed-size file-database record with a fileName at 0 and a
// descriptionOffset at kOffsetField.
template <size_t kRecordSize, size_t kOffsetField>
class FileDatabaseRecord {
 public:
  static constexpr size_t kSize = kRecordSize;
  static constexpr size_t kFileName = 0;
  static constexpr size_t kFileNameCapacity = 12;
  static constexpr size_t kDescriptionOffset = kOffsetField;

  FileDatabaseRecord() { bytes_.fill(0); }

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string_view bytes() const { return {bytes_.data(), kSize}; }

  std::string fileName() const { return readCountedString(bytes(), kFileName); }
  void setFileName(std::string_view name) {
    writeCountedString(data(), kFileName, kFileNameCapacity, name);
  }
  int32_t descriptionOffset() const {
    return decodeFixedSigned32(data() + kDescriptionOffset);
  }
  void setDescriptionOffset(int32_t offset) {
    encodeFixedSigned32(data() + kDescriptionOffset, offset);
  }

  // True when the record at raw (kSize bytes) names exactly name: the length
  // byte equals name's length and the bytes behind it equal name's; no case
  // folded.
  static bool nameMatches(const char* raw, std::string_view name) {
    return countedStringEquals(std::string_view(raw, kSize), kFileName, name);
  }

 private:
  std::array<char, kSize> bytes_;
};

using FileHeaderRecord = FileDatabaseRecord<194, 170>;
using FileIndexRecord = FileDatabaseRecord<41, 37>;

}  // namespace pellax
