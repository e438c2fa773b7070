/*
 * Splits an entry's unpack command into program and tail, puts the archive's name into the tail,
 * and finds the entry for an extension. A caller picks the entry first, then passes its command on
 * to be built. Nothing is kept between calls.
 */
#include "config/archiver.h"

#include <cstddef>

#include "base/text.h"

namespace pellax {

UnpackCommand buildUnpackCommand(std::string_view unpackCommand,
                                 std::string_view insertName) {
  UnpackCommand result;
  std::string_view command = unpackCommand.substr(0, kMaxText);
  size_t blank = command.find(' ');
  if (blank == std::string_view::npos) {
    result.tail = std::string(command);
  } else {
    result.program = std::string(command.substr(0, blank));
    result.tail = std::string(command.substr(blank));
  }

  // Found before the insertion, so an "@" in the name cannot be mistaken for it.
  size_t at = result.tail.find('@');
  if (at == std::string::npos) {
    result.tail.insert(0, insertName);
  } else {
    result.tail.insert(at, insertName);
  }
  if (result.tail.size() > kMaxText) result.tail.resize(kMaxText);

  if (at != std::string::npos) {
    // For " -x @ *.*" and "A@B", at is 4 and atNow 7.
    size_t atNow = at + insertName.size();
    // erase clamps at the end: an "@" as the last character goes alone.
    if (atNow < result.tail.size()) result.tail.erase(atNow, 2);
  }
  return result;
}

int chooseArchiver(const HostConfigRecord& record, std::string_view extension) {
  int k = 1;
  while (!record.archiverExtensionEquals(k, extension) &&
         k != HostConfigRecord::kArchiverCount) {
    ++k;
  }
  return k;
}

bool isArchiverExtension(std::string_view extension,
                         const HostConfigRecord& record) {
  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    if (record.archiverExtensionEquals(k, extension)) return true;
  }
  return false;
}

}  // namespace pellax
