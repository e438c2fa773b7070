// The settings reader over arbitrary bytes: it agrees with a plain reading of
// the rules (blanks and tabs around keyword and value dropped; the keyword
// the first word, upper-cased; a key without a value sets nothing; the last
// line of a key wins; SCANNER's tabs read as blanks and the value split at
// its first blank), the scanner tail is
// at most 255 characters, and the settings written back as a file read the
// same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"
#include "config/settings.h"
#include "fuzz_support.h"

namespace {

using pellax::ProgramSettings;

ProgramSettings parse(std::string_view bytes) {
  pellax::LineReader lines(bytes);
  return pellax::parseProgramSettings(lines);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool operator==(const ProgramSettings& a, const ProgramSettings& b) {
  return a.workDir == b.workDir && a.logFile == b.logFile &&
         a.scannerProgram == b.scannerProgram && a.scannerTail == b.scannerTail;
}

ProgramSettings reference(std::string_view bytes) {
  ProgramSettings settings;
  std::string options;
  for (const std::string& line : pellax::fuzz::referenceLines(bytes)) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    size_t last = line.find_last_not_of(" \t");
    std::string text = line.substr(first, last - first + 1);
    size_t blank = text.find_first_of(" \t");
    if (blank == std::string::npos) continue;
    std::string key = upper(text.substr(0, blank));
    std::string value = text.substr(text.find_first_not_of(" \t", blank));
    if (key == "WORKDIR") {
      settings.workDir = value;
    } else if (key == "LOGFILE") {
      settings.logFile = value;
    } else if (key == "SCANNER") {
      for (char& c : value) {
        if (c == '\t') c = ' ';
      }
      size_t split = value.find(' ');
      settings.scannerProgram = value.substr(0, split);
      options = split == std::string::npos ? "" : value.substr(split);
    }
  }
  settings.scannerTail = settings.workDir + "\\*.* " + options;
  if (settings.scannerTail.size() > 255) settings.scannerTail.resize(255);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ProgramSettings settings = parse(bytes);

  FUZZ_CHECK(settings == reference(bytes));
  FUZZ_CHECK(settings.scannerTail.size() <= pellax::kMaxText);
  FUZZ_CHECK(settings.scannerProgram.find(' ') == std::string::npos);
  std::string prefix = pellax::firstChars(settings.workDir + "\\*.* ", 255);
  FUZZ_CHECK(settings.scannerTail.compare(0, prefix.size(), prefix) == 0);

  // Written back in the file's own form, the settings read the same; the
  // options are known only when the tail was not cut.
  std::string options = settings.scannerTail.substr(prefix.size());
  std::string file = "LogFile " + settings.logFile + "\r\nWORKDIR " +
                     settings.workDir + "\r\nscanner " +
                     settings.scannerProgram + options + "\r\n";
  ProgramSettings again = parse(file);
  FUZZ_CHECK(again.workDir == settings.workDir);
  FUZZ_CHECK(again.logFile == settings.logFile);
  FUZZ_CHECK(again.scannerProgram == settings.scannerProgram);
  if (settings.scannerTail.size() < pellax::kMaxText) {
    FUZZ_CHECK(again.scannerTail == settings.scannerTail);
  }
  return 0;
}
