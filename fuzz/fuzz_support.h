// Helpers shared by the fuzz targets: a reader that carves typed values out
// of the fuzzer's bytes, an in-memory File, the plain line splitter the text
// reader is checked against, a scratch directory tree, and the check that
// turns a broken invariant into a crash libFuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"

namespace pellax::fuzz {

// Prints the failed condition and aborts, so libFuzzer keeps the input.
[[noreturn]] void failCheck(const char* condition, const char* file, int line);

#define FUZZ_CHECK(condition)                                    \
  do {                                                           \
    if (!(condition)) {                                          \
      ::pellax::fuzz::failCheck(#condition, __FILE__, __LINE__); \
    }                                                            \
  } while (false)

// Takes values from the front of the fuzzer's bytes; past the end every
// value is 0 or empty.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t takeByte();
  // Up to n bytes.
  std::string_view takeBytes(size_t n);
  // A length byte (taken modulo maxLength + 1), then that many bytes.
  std::string_view takeCounted(size_t maxLength);
  // Everything not yet taken.
  std::string_view rest() const { return rest_; }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A File over bytes in memory. read() hands out pieces whose sizes follow
// chunkSizes (each at least 1, cycled), so a reader meets every block
// boundary; readRecord throws RunEnd(100) when it meets the end.
class MemoryFile : public File {
 public:
  MemoryFile(std::string bytes, std::vector<size_t> chunkSizes);

  size_t read(char* buf, size_t n) override;
  void readRecord(uint64_t offset, char* buf, size_t n) override;
  void write(const char* data, size_t n) override;
  void writeAt(uint64_t offset, const char* data, size_t n) override;
  uint64_t size() override { return bytes_.size(); }
  void truncate(uint64_t size) override;
  void close() override {}
  const std::string& dosPath() const override { return path_; }
  // No other process sees the file: nothing to lock or sync, and no stamp
  // (so it is always read).
  void lockWhole(LockMode, const LockWait&) override {}
  void unlock() override {}
  void syncData() override {}
  FileStamp stamp() const override { return {}; }

 private:
  std::string bytes_;
  std::vector<size_t> chunkSizes_;
  size_t nextChunk_ = 0;
  size_t position_ = 0;
  std::string path_ = "FUZZ.DAT";
};

// The lines of a text file by the plain rules, written without the reader's
// streaming: cut at the first Ctrl-Z, split at CR and at LF (an LF right
// after a CR belongs to it), each line cut to 255.
std::vector<std::string> referenceLines(std::string_view bytes);

// A directory made once per process under $TMPDIR (or /tmp), removed at
// exit:
//   <root>/UP/A.ZIP, <root>/UP/b.arj, <root>/UP/Readme.TXT, <root>/up2/,
//   <root>/Files/Deep/X.LZH, <root>/ONE.TXT
const std::string& scratchTree();

}  // namespace pellax::fuzz
