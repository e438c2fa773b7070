// The host's configuration records, as byte layouts.
//
// config.ra: one record of 6331 bytes (HostConfigRecord).
//   offset 3089  counted string, capacity 79   fileBaseDirectory
//   offset 3663  10 x 126 bytes                archivers: entry k (1..10) at
//                                              3663 + 126 * (k - 1)
//   every other byte belongs to the host and is carried through unchanged.
//
// ArchiverEntry (126 bytes, inside the record):
//   offset 0     counted string, capacity 3    extension (no dot)
//   offset 4     counted string, capacity 121  unpackCommand
//
// files.ra: records of 168 bytes (FileAreaRecord), area k is record k - 1.
//   offset 46    counted string, capacity 79   areaPath
//
// Counted strings are read by their length byte only and never past the
// record's end; the capacities above bind only what is written.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace pellax {

class HostConfigRecord {
 public:
  static constexpr size_t kSize = 6331;
  static constexpr size_t kFileBaseDirectory = 3089;
  static constexpr size_t kFileBaseDirectoryCapacity = 79;
  static constexpr size_t kArchivers = 3663;
  static constexpr size_t kArchiverEntrySize = 126;
  static constexpr int kArchiverCount = 10;
  static constexpr size_t kEntryExtension = 0;
  static constexpr size_t kEntryExtensionCapacity = 3;
  static constexpr size_t kEntryUnpackCommand = 4;
  static constexpr size_t kEntryUnpackCommandCapacity = 121;

  HostConfigRecord() { bytes_.fill(0); }

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string_view bytes() const { return {bytes_.data(), kSize}; }

  std::string fileBaseDirectory() const;
  void setFileBaseDirectory(std::string_view directory);

  // Entry k, 1..10.
  std::string archiverExtension(int k) const;
  std::string unpackCommand(int k) const;
  // True when entry k's extension equals extension: same length, same bytes.
  bool archiverExtensionEquals(int k, std::string_view extension) const;
  void setArchiver(int k, std::string_view extension,
                   std::string_view unpackCommand);

  static size_t entryOffset(int k) {
    return kArchivers + kArchiverEntrySize * static_cast<size_t>(k - 1);
  }

 private:
  std::array<char, kSize> bytes_;
};

class FileAreaRecord {
 public:
  static constexpr size_t kSize = 168;
  static constexpr size_t kAreaPath = 46;
  static constexpr size_t kAreaPathCapacity = 79;

  FileAreaRecord() { bytes_.fill(0); }

  char* data() { return bytes_.data(); }
  const char* data() const { return bytes_.data(); }
  std::string_view bytes() const { return {bytes_.data(), kSize}; }

  std::string areaPath() const;
  bool areaPathEquals(std::string_view directory) const;
  void setAreaPath(std::string_view path);

 private:
  std::array<char, kSize> bytes_;
};

}  // namespace pellax
