// Little-endian fields and counted strings inside fixed-size records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellax {

inline uint32_t decodeFixed32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
}

inline void encodeFixed32(char* p, uint32_t value) {
  auto* b = reinterpret_cast<unsigned char*>(p);
  b[0] = static_cast<unsigned char>(value);
  b[1] = static_cast<unsigned char>(value >> 8);
  b[2] = static_cast<unsigned char>(value >> 16);
  b[3] = static_cast<unsigned char>(value >> 24);
}

// Appends value to out, little-endian, in two or four bytes.
inline void putFixed16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>(value >> 8));
}

inline void putFixed32(std::string* out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out->push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

inline int32_t decodeFixedSigned32(const char* p) {
  return static_cast<int32_t>(decodeFixed32(p));
}

inline void encodeFixedSigned32(char* p, int32_t value) {
  encodeFixed32(p, static_cast<uint32_t>(value));
}

// The counted string whose length byte is at offset in record: as many
// characters as the length byte gives, never reading past the record's end.
std::string readCountedString(std::string_view record, size_t offset);

// Stores text as a counted string at offset: the length byte, then the
// characters, at most capacity of them (the rest cut). The bytes of the field
// after the text are left as they were. Requires offset + 1 + capacity to lie
// within the record.
void writeCountedString(char* record, size_t offset, size_t capacity,
                        std::string_view text);

// True when the counted string at offset equals text: same length byte, same
// bytes. Never reads past the record's end.
bool countedStringEquals(std::string_view record, size_t offset,
                         std::string_view text);

}  // namespace pellax
