// Test helpers of the file-base tests: a file database of one area in a
// temporary tree mapped as drive C, with records whose every byte is a known
// pattern, so a test can tell exactly which bytes were written.
//
//   C:\FB\HDR\FDB1.HDR, C:\FB\IDX\FDB1.IDX, C:\FB\TXT\FDB1.TXT, work C:\WORK
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "filebase/file_records.h"
#include "dos/env.h"
#include "testing/temp_dir.h"
#include "testing/test_env.h"

namespace pellax {

// A record of size bytes, numbered number: a pattern byte everywhere, then
// the name as a counted string at 0 and the offset at offsetField.
inline std::string patternRecord(size_t size, size_t offsetField,
                                 uint64_t number, std::string_view name,
                                 int32_t offset) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((number * 31 + i * 7 + 3) & 0xFF);
  }
  writeCountedString(bytes.data(), 0, 12, name);
  encodeFixedSigned32(bytes.data() + offsetField, offset);
  return bytes;
}

inline std::string headerBytes(const std::vector<std::string>& names,
                               int32_t offset = -1) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out += patternRecord(FileHeaderRecord::kSize,
                         FileHeaderRecord::kDescriptionOffset, i, names[i],
                         offset);
  }
  return out;
}

inline std::string indexBytes(const std::vector<std::string>& names,
                              int32_t offset = -1) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    out +=
        patternRecord(FileIndexRecord::kSize,
                      FileIndexRecord::kDescriptionOffset, i, names[i], offset);
  }
  return out;
}

// bytes with the offset of record number (of recordSize bytes, offset field
// at offsetField) replaced.
inline std::string withOffset(std::string bytes, size_t recordSize,
                              size_t offsetField, uint64_t number,
                              int32_t offset) {
  encodeFixedSigned32(bytes.data() + number * recordSize + offsetField, offset);
  return bytes;
}

class DatabaseTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kBase = "C:\\FB";
  static constexpr std::string_view kName = "FDB1";
  static constexpr std::string_view kWork = "C:\\WORK";

  DatabaseTest() {
    testing::makeDirectories(tmp_.at("WORK"));
    posixEnv_ = testing::makeTestEnv({{'C', tmp_.path()}});
  }

  std::string headerPath() const { return tmp_.at("FB/HDR/FDB1.HDR"); }
  std::string indexPath() const { return tmp_.at("FB/IDX/FDB1.IDX"); }
  std::string textPath() const { return tmp_.at("FB/TXT/FDB1.TXT"); }
  std::string workPath(std::string_view name) const {
    return tmp_.at("WORK/" + std::string(name));
  }

  void writeDatabase(const std::string& header, const std::string& index,
                     const std::string& text) {
    testing::writeFile(headerPath(), header);
    testing::writeFile(indexPath(), index);
    testing::writeFile(textPath(), text);
  }

  // The three files' contents ("<missing>" for an absent one).
  struct Snapshot {
    std::string header, index, text;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const {
    auto read = [](const std::string& path) {
      return testing::pathExists(path) ? testing::readFile(path)
                                       : std::string("<missing>");
    };
    return {read(headerPath()), read(indexPath()), read(textPath())};
  }

  testing::TempDir tmp_;
  std::unique_ptr<Env> posixEnv_;
};

}  // namespace pellax
