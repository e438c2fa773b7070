/*
 * Matches names against DOS wildcards and tests whether a name has DOS's 8.3 form. The match cuts
 * both texts at the last dot and needs both halves to match; the name test cuts at the first dot
 * and checks lengths, then characters. No state is kept between calls.
 */
#include "dos/dos_pattern.h"

#include <cstddef>

#include "base/case_fold.h"

namespace pellax {
namespace {

// Splits text at its last "." unless that is its first character.
void splitExtension(std::string_view text, std::string_view& stem,
                    std::string_view& extension) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    stem = text;
    extension = {};
  } else {
    stem = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

// Matches one part the way DOS matches a blank-padded field.
bool matchesPart(std::string_view pattern, std::string_view part) {
  size_t i = 0;
  for (; i < pattern.size(); ++i) {
    char p = pattern[i];
    if (p == '*') return true;
    if (p == '?') continue;  // any character, or the padding past the end
    // The length test comes first and keeps part[i] in range; a literal past the end fails, so
    // "A?B" does not match "AB".
    if (i >= part.size() || foldCase(p) != foldCase(part[i])) return false;
  }
  // "A?" ends with i at 2, so "A" and "AB" pass and "ABC", with 3 characters, fails.
  return part.size() <= i;
}

}  // namespace

bool matchesDosPattern(std::string_view pattern, std::string_view name) {
  std::string_view patternStem, patternExtension, nameStem, nameExtension;
  splitExtension(pattern, patternStem, patternExtension);
  splitExtension(name, nameStem, nameExtension);
  return matchesPart(patternStem, nameStem) &&
         matchesPart(patternExtension, nameExtension);
}

bool isDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
      (c >= '0' && c <= '9')) {
    return true;
  }
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '(':
    case ')':
    case '-':
    case '@':
    case '^':
    case '_':
    case '{':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isDosName(std::string_view name) {
  // Without a dot, substr takes the whole name as the stem. "A.B.C" gives the extension "B.C",
  // short enough but refused for its dot.
  size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension;
  if (dot != std::string_view::npos) {
    extension = name.substr(dot + 1);
    if (extension.empty() || extension.size() > 3) return false;
  }
  if (stem.empty() || stem.size() > 8) return false;
  for (char c : stem) {
    if (!isDosNameCharacter(c)) return false;
  }
  for (char c : extension) {
    if (!isDosNameCharacter(c)) return false;  // a second "." fails here too
  }
  return true;
}

}  // namespace pellax
