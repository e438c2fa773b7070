/*
 * Reads, writes and compares length-prefixed text in place inside a larger record; the length byte
 * is taken as unsigned, so that lengths of 128 to 255 stay positive.
 */
#include "base/coding.h"

#include <algorithm>
#include <cstring>

namespace pellax {

std::string readCountedString(std::string_view record, size_t offset) {
  if (offset >= record.size()) return "";
  size_t length = static_cast<unsigned char>(record[offset]);
  // substr cuts the count to what is left, and offset + 1 is at most the record's size here, so it
  // cannot throw.
  return std::string(record.substr(offset + 1, length));
}

void writeCountedString(char* record, size_t offset, size_t capacity,
                        std::string_view text) {
  // One byte holds the length, so 255 is the bound even where capacity is larger.
  size_t length = std::min({text.size(), capacity, size_t{255}});
  record[offset] = static_cast<char>(length);
  std::memcpy(record + offset + 1, text.data(), length);
}

bool countedStringEquals(std::string_view record, size_t offset,
                         std::string_view text) {
  if (offset >= record.size()) return false;
  size_t length = static_cast<unsigned char>(record[offset]);
  if (length != text.size()) return false;
  if (offset + 1 + length > record.size()) return false;
  return record.compare(offset + 1, length, text) == 0;
}

}  // namespace pellax
