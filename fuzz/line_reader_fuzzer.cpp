// The text-line reader over arbitrary bytes: the lines it gives, read from
// memory or from a file handed out in pieces of any size, are those of the
// plain rules, and no line is longer than 255 or holds a CR, an LF or a
// Ctrl-Z.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/text.h"
#include "fuzz_support.h"

namespace {

using pellax::LineReader;
using pellax::fuzz::MemoryFile;

std::vector<std::string> readAll(LineReader& reader) {
  std::vector<std::string> lines;
  std::string line = "left over";
  while (reader.next(&line)) {
    FUZZ_CHECK(line.size() <= pellax::kMaxText);
    FUZZ_CHECK(line.find('\r') == std::string::npos);
    FUZZ_CHECK(line.find('\n') == std::string::npos);
    FUZZ_CHECK(line.find('\x1a') == std::string::npos);
    lines.push_back(line);
    line = "left over";
  }
  FUZZ_CHECK(line.empty());
  // The end stays the end.
  FUZZ_CHECK(!reader.next(&line));
  FUZZ_CHECK(line.empty());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellax::fuzz::FuzzInput input(data, size);
  // The first bytes choose the piece sizes of the file reads.
  std::vector<size_t> chunks;
  for (uint8_t n = input.takeByte() % 8; n > 0; --n) {
    chunks.push_back(input.takeByte());
  }
  std::string bytes(input.rest());

  std::vector<std::string> expected = pellax::fuzz::referenceLines(bytes);

  LineReader fromMemory(bytes);
  FUZZ_CHECK(readAll(fromMemory) == expected);

  MemoryFile file(bytes, chunks);
  {
    LineReader fromFile(file);
    FUZZ_CHECK(readAll(fromFile) == expected);
  }

  // Nothing after a Ctrl-Z is ever seen.
  size_t stop = bytes.find('\x1a');
  if (stop != std::string::npos) {
    std::string cut = bytes.substr(0, stop);
    LineReader fromCut(cut);
    FUZZ_CHECK(readAll(fromCut) == expected);
  }
  return 0;
}
