// Test helpers of the file-base tests: a file database of one area in a
// tree mapped as drive C (on the real disk or in memory), with records whose
// every byte is a known pattern, so a test can tell exactly which bytes were
// written.
//
//   C:\FB\HDR\FDB1.HDR, C:\FB\IDX\FDB1.IDX, C:\FB\TXT\FDB1.TXT, work C:\WORK
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/coding.h"
#include "dos/env.h"
#include "filebase/file_records.h"
#include "testing/memory_system.h"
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

// The database of one area mapped as drive C, with the paths of its files
// and the means to write and read them; on the real disk (DatabaseTest) or
// in memory (MemoryDatabaseTest).
class DatabaseFixture : public ::testing::Test {
 protected:
  static constexpr std::string_view kBase = "C:\\FB";
  static constexpr std::string_view kName = "FDB1";
  static constexpr std::string_view kWork = "C:\\WORK";

  // The native root of drive C.
  virtual std::string root() const = 0;
  // Writes bytes to a native path, making the directories on the way.
  virtual void writeFile(const std::string& path, std::string_view bytes) = 0;
  virtual std::string readFile(const std::string& path) const = 0;
  virtual bool pathExists(const std::string& path) const = 0;
  virtual void removeFile(const std::string& path) = 0;
  // Makes the directory and those on the way; removes one with all in it.
  virtual void makeDirectories(const std::string& path) = 0;
  virtual void removeTree(const std::string& path) = 0;

  std::string headerPath() const { return root() + "/FB/HDR/FDB1.HDR"; }
  std::string indexPath() const { return root() + "/FB/IDX/FDB1.IDX"; }
  std::string textPath() const { return root() + "/FB/TXT/FDB1.TXT"; }
  std::string workPath(std::string_view name) const {
    return root() + "/WORK/" + std::string(name);
  }

  void writeDatabase(const std::string& header, const std::string& index,
                     const std::string& text) {
    writeFile(headerPath(), header);
    writeFile(indexPath(), index);
    writeFile(textPath(), text);
  }

  // The three files' contents ("<missing>" for an absent one).
  struct Snapshot {
    std::string header, index, text;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot snapshot() const {
    auto read = [&](const std::string& path) {
      return pathExists(path) ? readFile(path) : std::string("<missing>");
    };
    return {read(headerPath()), read(indexPath()), read(textPath())};
  }

  std::unique_ptr<Env> posixEnv_;
};

// The database in a temporary tree on the real disk.
class DatabaseTest : public DatabaseFixture {
 protected:
  DatabaseTest() {
    testing::makeDirectories(tmp_.at("WORK"));
    posixEnv_ = testing::makeTestEnv({{'C', tmp_.path()}});
  }
  std::string root() const override { return tmp_.path(); }
  void writeFile(const std::string& path, std::string_view bytes) override {
    testing::writeFile(path, bytes);
  }
  std::string readFile(const std::string& path) const override {
    return testing::readFile(path);
  }
  bool pathExists(const std::string& path) const override {
    return testing::pathExists(path);
  }
  void removeFile(const std::string& path) override {
    std::filesystem::remove(path);
  }
  void makeDirectories(const std::string& path) override {
    testing::makeDirectories(path);
  }
  void removeTree(const std::string& path) override {
    std::filesystem::remove_all(path);
  }

  testing::TempDir tmp_;
};

// The database in memory (testing/memory_system.h), drive C at /srv/bbs: for
// tests of what the file base does with the files' bytes, which need no
// disk.
class MemoryDatabaseTest : public DatabaseFixture {
 protected:
  MemoryDatabaseTest() {
    system_.tree().addDirectory("/srv/bbs/WORK");
    posixEnv_ = testing::makeTestEnv(system_, {{'C', "/srv/bbs"}});
  }
  std::string root() const override { return "/srv/bbs"; }
  void writeFile(const std::string& path, std::string_view bytes) override {
    system_.tree().writeFile(path, bytes);
  }
  std::string readFile(const std::string& path) const override {
    return system_.tree().contents(path);
  }
  bool pathExists(const std::string& path) const override {
    return system_.tree().find(path) != nullptr;
  }
  void removeFile(const std::string& path) override {
    EXPECT_EQ(system_.tree().unlink(nullptr, path), 0) << path;
  }
  void makeDirectories(const std::string& path) override {
    system_.tree().addDirectory(path);
  }
  void removeTree(const std::string& path) override {
    system_.removeTree(path, ShownPath{});
  }

  testing::MemorySystem system_;
};

}  // namespace pellax
