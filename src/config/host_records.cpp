/*
 * Gets and sets counted strings in place inside the host's fixed-size records: each method works
 * out a byte offset, passes the whole record for a read or comparison, and adds the field's
 * capacity for a write.
 */
#include "config/host_records.h"

#include "base/coding.h"

namespace pellax {

std::string HostConfigRecord::fileBaseDirectory() const {
  return readCountedString(bytes(), kFileBaseDirectory);
}

void HostConfigRecord::setFileBaseDirectory(std::string_view directory) {
  writeCountedString(data(), kFileBaseDirectory, kFileBaseDirectoryCapacity,
                     directory);
}

std::string HostConfigRecord::archiverExtension(int k) const {
  return readCountedString(bytes(), entryOffset(k) + kEntryExtension);
}

std::string HostConfigRecord::unpackCommand(int k) const {
  // Entry 2's command, for example, starts at 3663 + 126 + 4 = 3793. entryOffset checks no range,
  // so k must be 1 to 10.
  return readCountedString(bytes(), entryOffset(k) + kEntryUnpackCommand);
}

bool HostConfigRecord::archiverExtensionEquals(
    int k, std::string_view extension) const {
  return countedStringEquals(bytes(), entryOffset(k) + kEntryExtension,
                             extension);
}

void HostConfigRecord::setArchiver(int k, std::string_view extension,
                                   std::string_view unpackCommand) {
  writeCountedString(data(), entryOffset(k) + kEntryExtension,
                     kEntryExtensionCapacity, extension);
  // The command's length byte and 121 characters take bytes 4 to 125, which ends the entry right
  // before the next one.
  writeCountedString(data(), entryOffset(k) + kEntryUnpackCommand,
                     kEntryUnpackCommandCapacity, unpackCommand);
}

std::string FileAreaRecord::areaPath() const {
  return readCountedString(bytes(), kAreaPath);
}

bool FileAreaRecord::areaPathEquals(std::string_view directory) const {
  return countedStringEquals(bytes(), kAreaPath, directory);
}

void FileAreaRecord::setAreaPath(std::string_view path) {
  writeCountedString(data(), kAreaPath, kAreaPathCapacity, path);
}

}  // namespace pellax
