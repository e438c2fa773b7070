// The AREA argument over arbitrary texts, against a reference that reads the
// number in the other direction: digits counted after their leading zeros,
// then the value checked against the 32-bit range rules (decimal: signed
// 32-bit; "$" hexadecimal: at most 32 bits), the low 16 bits of the signed
// value given.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/host_config.h"
#include "fuzz_support.h"

namespace {

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

uint16_t referenceArea(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  text.remove_prefix(start);
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  bool hex = !text.empty() && text[0] == '$';
  if (hex) text.remove_prefix(1);
  if (text.empty()) return 0;
  for (char c : text) {
    if (digitValue(c, hex) < 0) return 0;
  }
  size_t first = text.find_first_not_of('0');
  std::string_view digits =
      first == std::string_view::npos ? "" : text.substr(first);
  if (digits.size() > (hex ? 8u : 10u)) return 0;
  uint64_t value = 0;
  for (char c : digits) value = value * (hex ? 16 : 10) + digitValue(c, hex);
  if (hex ? value > 0xFFFFFFFFull
          : value > (negative ? 2147483648ull : 2147483647ull)) {
    return 0;
  }
  int64_t signedValue =
      negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  return static_cast<uint16_t>(static_cast<uint64_t>(signedValue) & 0xFFFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  uint16_t area = pellax::readAreaArgument(text);
  FUZZ_CHECK(area == referenceArea(text));
  // Leading blanks and zeros change nothing.
  FUZZ_CHECK(pellax::readAreaArgument("  " + std::string(text)) == area);
  return 0;
}
