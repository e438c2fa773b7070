// CRC-32 as ZIP and ARJ use it.
#pragma once

#include <cstdint>
#include <string_view>

namespace pellax {

// Reflected polynomial 0xEDB88320, initial value and final XOR 0xFFFFFFFF:
// "123456789" gives 0xCBF43926.
uint32_t crc32(std::string_view data);

}  // namespace pellax
