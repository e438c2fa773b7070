// ASCII case folding as DOS names compare: a..z equal A..Z, every other byte
// (accented letters included) only itself.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace pellax {

constexpr char foldCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// a and b equal without regard to ASCII case.
constexpr bool foldedEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (foldCase(a[i]) != foldCase(b[i])) return false;
  }
  return true;
}

// text begins with prefix without regard to ASCII case.
constexpr bool foldedStartsWith(std::string_view text,
                                std::string_view prefix) {
  return text.size() >= prefix.size() &&
         foldedEqual(text.substr(0, prefix.size()), prefix);
}

// a < b comparing folded bytes (unsigned), then the bytes themselves: a
// strict order in which the spellings of one folded name stand together.
constexpr bool foldedLess(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char fa = foldCase(a[i]), fb = foldCase(b[i]);
    if (fa != fb)
      return static_cast<unsigned char>(fa) < static_cast<unsigned char>(fb);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

}  // namespace pellax
