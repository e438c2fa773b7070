/*
 * Copies text byte by byte, putting "?" for what the chosen mode forbids; kName is settled first
 * and never reaches the control checks below.
 */
#include "base/printable.h"

#include <cstddef>

namespace pellax {

std::string printable(std::string_view text, Shown as) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (as == Shown::kName) {
      shown += c < 32 || c > 126 ? '?' : static_cast<char>(c);
      continue;
    }
    // C2 85 becomes one "?", while C2 A9 passes unchanged because A9 lies above 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      unsigned char next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        shown += '?';
        ++i;
        continue;
      }
    }
    bool control = (c < 32 && c != '\t' && c != '\n') || c == 0x7F ||
                   (c >= 0x80 && c <= 0x9F);
    shown += control ? '?' : static_cast<char>(c);
  }
  return shown;
}

}  // namespace pellax
