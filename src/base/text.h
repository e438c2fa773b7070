// Text helpers shared by every subsystem: the upper-casing and extension rules
// of DOS names, the length cuts of counted strings and paths, and the line
// rules of text files.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/printable.h"

namespace pellax {

// Counted strings hold at most 255 characters; paths and search patterns
// keep their first 79 where a rule says so.
constexpr size_t kMaxText = 255;
constexpr size_t kMaxPath = 79;

// Changes every byte a..z to A..Z in place and leaves every other byte
// (accented letters included) as it is; gives the changed text.
std::string& upperCase(std::string& text);
std::string upperCased(std::string_view text);

// The first n characters of text (all of it when shorter).
inline std::string firstChars(std::string_view text, size_t n) {
  return std::string(text.substr(0, n));
}

// The path of a file in a directory that an environment variable names
// (PELLAX, RA): a DOS directory gets "\" and the name, its first 79
// characters as the host cuts it; a Linux directory (beginning with "/")
// gets "/" and the name, uncut, so PELLAX=/srv/bbs/PELLAX names
// /srv/bbs/PELLAX/PELLAX.CFG.
std::string fileInDirectory(std::string_view directory, std::string_view name);

// printable (base/printable.h) shows a name from a file or a directory as
// the console may show it.

// The extension of a name or path: of its first 79 characters, the text after
// the last "\" or ":"; from its first "." at most 4 characters (the dot and
// three more); what follows the dot, upper-cased. No dot, or a dot as the last
// character, gives "".
std::string extensionOf(std::string_view nameOrPath);

// The type of a Linux name or path, such as one an unpacker brought out
// (where a name may hold several dots and is not cut): of the text after
// the last "/", what follows its last "." whole, upper-cased. No dot, or a
// dot as the last character, gives "". extensionOf stays the rule wherever
// a DOS name is meant.
std::string lastExtensionOf(std::string_view path);

// Reads a text file line by line:
// - a line ends at CR (13), at CR LF (the LF right after the CR belongs to
//   the end) or at a lone LF (10), so files made on DOS and on Linux read
//   alike;
// - a Ctrl-Z byte (26) ends the file, cutting the line before it;
// - a last line without CR still counts; an empty file has no lines;
// - a line longer than 255 characters keeps its first 255, the rest of the
//   line is dropped.
// Memory stays bounded whatever the file holds.
class LineReader {
 public:
  // Pulls the file's bytes in blocks from its current position; a failing
  // read is the source's to report (fatal for a File).
  explicit LineReader(ByteSource& file);
  // Reads lines out of bytes held in memory.
  explicit LineReader(std::string_view bytes);

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Puts the next line, without its end, into *line. False at the end of the
  // file, *line then empty.
  bool next(std::string* line);

 private:
  // The next byte, or -1 at the end of the bytes.
  int peek();
  void refill();

  ByteSource* file_ = nullptr;
  std::unique_ptr<char[]> block_;  // allocated at the first read, not cleared
  std::string_view data_;
  size_t pos_ = 0;
  bool sourceDone_ = false;
  bool ended_ = false;  // a Ctrl-Z was met
};

// Writes text followed by CR LF (the line end of every text file written).
// Text files are always written this way, whatever line ends were read.
void writeTextLine(ByteSink& file, std::string_view text);

}  // namespace pellax
