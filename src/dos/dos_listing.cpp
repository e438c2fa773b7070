/*
 * Decides which file names a listing shows and gives the result its final order. A caller adds
 * files one by one with addListedFile and then calls finishListing once; dosNamesAsStored does the
 * whole job for a list of names already read.
 */
#include "dos/dos_listing.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "base/separators.h"
#include "dos/dos_pattern.h"

namespace pellax {
namespace {

// A name DOS shows: one it could hold, not a hidden one.
bool isShownName(std::string_view name) {
  return name[0] != '.' && isDosName(name);
}

}  // namespace

void splitDosPattern(std::string_view dosPattern, std::string_view& directory,
                     std::string_view& pattern) {
  size_t split = 0;
  // Without any separator the split stays behind the colon: "C:*.*" gives "C:" and "*.*", while
  // "C:\A\*.ZIP" moves on to give "C:\A\" and "*.ZIP".
  if (dosPattern.size() >= 2 && dosPattern[1] == ':') split = 2;
  for (size_t i = split; i < dosPattern.size(); ++i) {
    if (isSeparator(dosPattern[i])) split = i + 1;
  }
  directory = dosPattern.substr(0, split);
  pattern = dosPattern.substr(split);
}

void addListedFile(DosListing& listing, std::string_view name) {
  (isShownName(name) ? listing.names : listing.passedOver).emplace_back(name);
}

void finishListing(DosListing& listing, bool asStored) {
  // Upper-casing has to come before the sort: "a.txt" and "A.TXT" then become equal neighbours,
  // and unique, which drops only adjacent equals, leaves one.
  if (!asStored) {
    for (std::string& name : listing.names) {
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
    }
  }
  std::sort(listing.names.begin(), listing.names.end());
  listing.names.erase(std::unique(listing.names.begin(), listing.names.end()),
                      listing.names.end());
  std::sort(listing.passedOver.begin(), listing.passedOver.end());
}

std::vector<std::string> dosNamesAsStored(
    std::vector<std::string> regularFiles) {
  std::vector<std::string> names;
  for (std::string& name : regularFiles) {
    // The empty test comes first because isShownName reads the first character.
    if (name.empty() || name == "." || name == ".." ||
        !matchesDosPattern("*.*", name) || !isShownName(name)) {
      continue;
    }
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace pellax
