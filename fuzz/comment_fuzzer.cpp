// The COMMENT line reader over arbitrary settings files, against a reference
// that takes the three fields apart by the plain rules (blanks and tabs
// around the fields dropped; keyword and extension upper-cased; a tab in the
// command read as a blank; a line without a command counts for nothing; the
// first "@" of the command stands
// for the path, cut to 255 before the "@" goes). The result is at most 255
// characters, and the reader stops right after the line that counts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "comment/archive_comment.h"
#include "fuzz_support.h"

namespace {

constexpr char kBlanks[] = " \t";

// The next word of text from *pos on (blanks and tabs before it skipped),
// or "" when none is left; *pos then stands after the word.
std::string word(const std::string& text, size_t* pos) {
  size_t start = text.find_first_not_of(kBlanks, *pos);
  if (start == std::string::npos) {
    *pos = text.size();
    return "";
  }
  size_t end = text.find_first_of(kBlanks, start);
  if (end == std::string::npos) end = text.size();
  *pos = end;
  return text.substr(start, end - start);
}

std::string substitute(std::string_view command, std::string_view path) {
  size_t at = command.find('@');
  if (at == std::string_view::npos) {
    return (std::string(path) + std::string(command)).substr(0, 255);
  }
  // Each character with a flag: true for the "@" that the path replaces.
  std::vector<std::pair<char, bool>> marked;
  for (char c : command.substr(0, at)) marked.push_back({c, false});
  for (char c : path) marked.push_back({c, false});
  for (size_t i = at; i < command.size(); ++i) {
    marked.push_back({command[i], i == at});
  }
  if (marked.size() > 255) marked.resize(255);
  std::string out;
  for (auto [c, isAt] : marked) {
    if (!isAt) out += c;
  }
  return out;
}

struct Found {
  std::string command;
  size_t line = 0;
};

std::optional<Found> reference(const std::vector<std::string>& lines,
                               std::string_view path,
                               std::string_view extension) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    size_t pos = 0;
    if (pellax::upperCased(word(line, &pos)) != "COMMENT") continue;
    std::string ext = pellax::upperCased(word(line, &pos));
    size_t start = line.find_first_not_of(kBlanks, pos);
    if (ext.empty() || start == std::string::npos) continue;
    if (ext != extension) continue;
    size_t end = line.find_last_not_of(kBlanks);
    std::string command = line.substr(start, end - start + 1);
    for (char& c : command) {
      if (c == '\t') c = ' ';
    }
    return Found{substitute(command, path), i};
  }
  return std::nullopt;
}

}  // namespace

// Input: a full path of up to 79 bytes (counted), an extension of up to 3
// bytes (counted, upper-cased as extensionOf gives it), then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellax::fuzz::FuzzInput input(data, size);
  std::string path(input.takeCounted(79));
  std::string extension = pellax::upperCased(input.takeCounted(3));
  std::string_view bytes = input.rest();

  std::vector<std::string> lines = pellax::fuzz::referenceLines(bytes);
  std::optional<Found> expected = reference(lines, path, extension);

  pellax::LineReader reader(bytes);
  std::string command = pellax::findCommentCommandIn(reader, path, extension);
  FUZZ_CHECK(command.size() <= 255);
  FUZZ_CHECK(command == (expected ? expected->command : ""));
  // The reader stands right after the line that counted (at the end when
  // none did).
  std::string next;
  bool more = reader.next(&next);
  if (expected && expected->line + 1 < lines.size()) {
    FUZZ_CHECK(more && next == lines[expected->line + 1]);
  } else {
    FUZZ_CHECK(!more);
  }
  return 0;
}
