/*
 * Compares checksums with fixed expected values; for the empty string the initial value and the
 * final XOR cancel out, which gives 0.
 */
#include "base/crc32.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace pellax {
namespace {

TEST(Crc32Test, KnownValues) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"", 0x00000000},
      {"a", 0xE8B7BE43},
      {"hi", 0xD8932AAC},
      {"123456789", 0xCBF43926},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339},
      {std::string("\0\xFF\x80", 3), 0x81DDA740},
  };
  for (const auto& [data, expected] : cases) {
    EXPECT_EQ(crc32(data), expected) << data;
  }
}

}  // namespace
}  // namespace pellax
