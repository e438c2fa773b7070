/*
 * Cuts names, paths and text files into the pieces that other code compares or reads. LineReader
 * looks at its bytes through one view, data_: the caller's own bytes, or the block last read from
 * the source. Bytes pass from refill through peek to next, which builds the line, so the line
 * rules sit in next alone.
 */
#include "base/text.h"

#include "base/case_fold.h"
#include "base/native_path.h"

namespace pellax {

namespace {
constexpr char kCR = 13;
constexpr char kLF = 10;
constexpr char kCtrlZ = 26;
constexpr size_t kBlockSize = 64 * 1024;
}  // namespace

std::string& upperCase(std::string& text) {
  for (char& c : text) {
    c = foldCase(c);
  }
  return text;
}

std::string upperCased(std::string_view text) {
  std::string copy(text);
  return upperCase(copy);
}

std::string extensionOf(std::string_view nameOrPath) {
  std::string_view text = nameOrPath.substr(0, kMaxPath);
  size_t sep = text.find_last_of("\\:");
  if (sep != std::string_view::npos) text = text.substr(sep + 1);
  size_t dot = text.find('.');
  if (dot == std::string_view::npos) return "";
  return upperCased(text.substr(dot + 1, 3));
}

std::string lastExtensionOf(std::string_view path) {
  path = nativeNameOf(path);
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return "";
  return upperCased(path.substr(dot + 1));
}

LineReader::LineReader(ByteSource& file) : file_(&file) {}

LineReader::LineReader(std::string_view bytes)
    : data_(bytes), sourceDone_(true) {}

void LineReader::refill() {
  if (sourceDone_) return;
  if (!block_) block_ = std::make_unique_for_overwrite<char[]>(kBlockSize);
  size_t got = file_->read(block_.get(), kBlockSize);
  data_ = std::string_view(block_.get(), got);
  pos_ = 0;
  // A short block is not the end; a read of no bytes is, and after it the source is not asked
  // again.
  if (got == 0) sourceDone_ = true;
}

int LineReader::peek() {
  if (pos_ >= data_.size()) refill();
  if (pos_ >= data_.size()) return -1;
  // Unsigned, so that byte 255 stays apart from the -1 that means the end.
  return static_cast<unsigned char>(data_[pos_]);
}

bool LineReader::next(std::string* line) {
  line->clear();
  if (ended_) return false;
  int c = peek();
  if (c < 0 || c == kCtrlZ) {
    ended_ = true;
    return false;
  }
  while (true) {
    c = peek();
    if (c < 0) return true;
    if (c == kCtrlZ) {
      ended_ = true;
      return true;
    }
    ++pos_;
    if (c == kCR) {
      // peek may read the next block here, so a CR that ends one block still takes the LF that
      // begins the following one.
      if (peek() == kLF) ++pos_;
      return true;
    }
    if (c == kLF) return true;
    // Characters past the 255th are still consumed, so they do not turn up as a line of their own.
    if (line->size() < kMaxText) line->push_back(static_cast<char>(c));
  }
}

void writeTextLine(ByteSink& file, std::string_view text) {
  std::string out(text);
  out += "\r\n";
  file.write(out.data(), out.size());
}

std::string fileInDirectory(std::string_view directory, std::string_view name) {
  const bool native = directory.starts_with('/');
  std::string path(directory);
  path += native ? '/' : '\\';
  path += name;
  return native ? path : firstChars(path, kMaxPath);
}

}  // namespace pellax
