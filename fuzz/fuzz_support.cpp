/*
 * These helpers feed a fuzz target and judge its results. FuzzInput cuts the raw bytes into values
 * from the front, and once they run out it gives zeros and empty views, so an input of any length
 * works. MemoryFile serves bytes as a File, with a cursor that read and write share, while
 * readRecord and writeAt take explicit offsets and leave it alone. referenceLines is the
 * independent answer to compare with, and a failed check aborts the process.
 */
#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/run_end.h"

namespace pellax::fuzz {

void failCheck(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "FUZZ_CHECK failed: %s at %s:%d\n", condition, file,
               line);
  std::abort();
}

uint8_t FuzzInput::takeByte() {
  if (rest_.empty()) return 0;
  auto b = static_cast<uint8_t>(rest_[0]);
  rest_.remove_prefix(1);
  return b;
}

std::string_view FuzzInput::takeBytes(size_t n) {
  std::string_view taken = rest_.substr(0, n);
  rest_.remove_prefix(taken.size());
  return taken;
}

// The length byte is used up even when it gives 0. With a maximum of 7, a byte of 10 asks for 2
// bytes; with 255, the byte counts as it stands.
std::string_view FuzzInput::takeCounted(size_t maxLength) {
  size_t n = takeByte() % (maxLength + 1);
  return takeBytes(n);
}

MemoryFile::MemoryFile(std::string bytes, std::vector<size_t> chunkSizes)
    : bytes_(std::move(bytes)), chunkSizes_(std::move(chunkSizes)) {
  // An empty list would make read() divide by zero; SIZE_MAX leaves the piece bounded by n and the
  // bytes left.
  if (chunkSizes_.empty()) chunkSizes_.push_back(SIZE_MAX);
  for (size_t& chunk : chunkSizes_) chunk = std::max<size_t>(chunk, 1);
}

size_t MemoryFile::read(char* buf, size_t n) {
  size_t chunk = chunkSizes_[nextChunk_++ % chunkSizes_.size()];
  size_t got = std::min({n, chunk, bytes_.size() - position_});
  std::memcpy(buf, bytes_.data() + position_, got);
  position_ += got;
  return got;
}

void MemoryFile::readRecord(uint64_t offset, char* buf, size_t n) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum is formed that could
  // overflow.
  if (offset > bytes_.size() || bytes_.size() - offset < n) {
    throw RunEnd(100, "read past end of " + path_);
  }
  std::memcpy(buf, bytes_.data() + offset, n);
}

void MemoryFile::write(const char* data, size_t n) {
  writeAt(position_, data, n);
  position_ += n;
}

void MemoryFile::writeAt(uint64_t offset, const char* data, size_t n) {
  if (bytes_.size() < offset + n) bytes_.resize(offset + n);
  std::memcpy(bytes_.data() + offset, data, n);
}

void MemoryFile::truncate(uint64_t size) { bytes_.resize(size); }

std::vector<std::string> referenceLines(std::string_view bytes) {
  bytes = bytes.substr(0, bytes.find('\x1a'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = bytes.size();
    // The excess is dropped, not carried over: 300 characters give one line of 255.
    lines.emplace_back(bytes.substr(pos, std::min<size_t>(end - pos, 255)));
    pos = end + 1;
    if (end < bytes.size() && bytes[end] == '\r' && pos < bytes.size() &&
        bytes[pos] == '\n') {
      ++pos;
    }
  }
  return lines;
}

namespace {

std::string makeScratchTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
      "/pellax-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::abort();
  }
  std::string root = pattern;
  namespace fs = std::filesystem;
  fs::create_directories(root + "/UP");
  fs::create_directories(root + "/up2");
  fs::create_directories(root + "/Files/Deep");
  for (const char* name : {"/UP/A.ZIP", "/UP/b.arj", "/UP/Readme.TXT",
                           "/Files/Deep/X.LZH", "/ONE.TXT"}) {
    std::ofstream(root + name) << "x";
  }
  return root;
}

void removeScratchTree() {
  std::error_code ignored;
  std::filesystem::remove_all(scratchTree(), ignored);
}

}  // namespace

const std::string& scratchTree() {
  static const std::string root = [] {
    std::string made = makeScratchTree();
    return made;
  }();
  // Registered after root is built, so at exit the handler runs before root is destroyed and can
  // still read it.
  static const bool registered = [] {
    std::atexit(removeScratchTree);
    return true;
  }();
  (void)registered;
  return root;
}

}  // namespace pellax::fuzz
