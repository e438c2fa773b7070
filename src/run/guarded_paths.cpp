/*
 * Picks program names, option values and settings out of command and configuration text without
 * touching the disk. The two option readers share optionValue, which moves their index past a
 * value it takes from the next word. Text that gives nothing yields an empty string, an empty list
 * or kNone, never an error.
 */
#include "run/guarded_paths.h"

#include <cstddef>

#include "base/text.h"
#include "dos/dos_path.h"

namespace pellax {

namespace {

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Carriage returns go too, so lines ending in CR LF give clean values.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() &&
         (isBlankOrTab(text.front()) || text.front() == '\r')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (isBlankOrTab(text.back()) || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of an option given as "NAME VALUE" (at words[*i], moving *i on
// to the value) or "NAME=VALUE"; nothing for any other word.
bool optionValue(const std::vector<std::string>& words, size_t* i,
                 std::string_view name, std::string* value) {
  std::string_view word = words[*i];
  if (word == name) {
    // A name that is the last word has no value; the index then stays where it is.
    if (*i + 1 >= words.size()) return false;
    *value = words[++*i];
    return true;
  }
  // The "=" must follow the name at once, so "--databases=/x" does not pass for "--database".
  // "--database=" counts as given, with an empty value.
  if (word.size() > name.size() && word.substr(0, name.size()) == name &&
      word[name.size()] == '=') {
    *value = std::string(word.substr(name.size() + 1));
    return true;
  }
  return false;
}

}  // namespace

std::string commentProgramOf(std::string_view command) {
  command = trimmed(command);
  size_t end = command.find_first_of(" \t<>|");
  // Without a delimiter end is npos, and substr gives the whole command.
  return std::string(command.substr(0, end));
}

std::vector<std::string> databaseOptionsOf(
    const std::vector<std::string>& words) {
  std::vector<std::string> databases;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    if (words[i] == "-d" && i + 1 < words.size()) {
      databases.push_back(words[++i]);
    } else if (optionValue(words, &i, "--database", &value)) {
      databases.push_back(value);
    }
  }
  return databases;
}

std::string configFileOptionOf(const std::vector<std::string>& words) {
  for (size_t i = 0; i < words.size(); ++i) {
    std::string value;
    if (optionValue(words, &i, "--config-file", &value)) return value;
  }
  return "";
}

std::string clamdSettingOf(std::string_view configuration,
                           std::string_view key) {
  LineReader lines(configuration);
  std::string line;
  std::string value;
  // The loop runs to the end so that a later line replaces an earlier one; a later line with the
  // key alone sets the value back to "".
  while (lines.next(&line)) {
    std::string_view text = trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    size_t end = 0;
    while (end < text.size() && !isBlankOrTab(text[end])) ++end;
    // Whole words are compared, so "DatabaseDirectoryX" does not set "DatabaseDirectory".
    if (upperCased(text.substr(0, end)) != upperCased(key)) continue;
    value = std::string(trimmed(text.substr(end)));
  }
  return value;
}

ClamAvProgram clamAvProgramOf(std::string_view program) {
  std::string name = upperCased(lastDosComponent(program));
  // "CLAMSCAN.EXE" is cut from 12 characters to 8; a bare ".EXE" is left as it is.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".EXE") {
    name.resize(name.size() - 4);
  }
  if (name == "CLAMSCAN") return ClamAvProgram::kClamscan;
  if (name == "CLAMDSCAN") return ClamAvProgram::kClamdscan;
  return ClamAvProgram::kNone;
}

}  // namespace pellax
