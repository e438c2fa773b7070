#include "config/settings.h"

#include <memory>
#include <string_view>

namespace pellax {

namespace {

// Splits a SCANNER value at its first blank: the program before it, the
// options from the blank on (so they begin with it). With no blank the whole
// value is the program, so a scanner configured without options still runs.
void applyScanner(std::string_view value, ProgramSettings* settings,
                  std::string* provisionalTail) {
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos) {
    settings->scannerProgram = std::string(value);
    provisionalTail->clear();
    return;
  }
  settings->scannerProgram = std::string(value.substr(0, blank));
  *provisionalTail = std::string(value.substr(blank));
}

// A TIMEOUT value: whole seconds, 0 to kMaxTimeoutSeconds; -1 otherwise.
int timeoutFrom(std::string_view value) {
  if (value.empty()) return -1;
  int seconds = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxTimeoutSeconds) return -1;
  }
  return seconds;
}

}  // namespace

std::string settingsFilePath(Env& env) {
  return firstChars(env.getVariable("PELLAX") + "\\PELLAX.CFG", kMaxPath);
}

ProgramSettings parseProgramSettings(LineReader& lines) {
  ProgramSettings settings;
  std::string provisionalTail;
  std::string line;
  while (lines.next(&line)) {
    std::string_view text = line;
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos || blank == 0) continue;
    std::string keyword = upperCased(text.substr(0, blank));
    std::string_view value = text.substr(blank + 1, kMaxText);
    if (keyword == "SCANNER") {
      applyScanner(value, &settings, &provisionalTail);
    } else if (keyword == "LOGFILE") {
      settings.logFile = std::string(value);
    } else if (keyword == "WORKDIR") {
      settings.workDir = std::string(value);
    } else if (keyword == "TIMEOUT") {
      settings.timeoutSeconds = timeoutFrom(value);
    } else if (keyword == "CONFINE") {
      settings.confineRequired = upperCased(value) == "REQUIRED";
    }
  }
  settings.scannerTail =
      firstChars(settings.workDir + "\\*.* " + provisionalTail, kMaxText);
  return settings;
}

ProgramSettings loadProgramSettings(Env& env) {
  std::unique_ptr<File> file =
      env.openFile(settingsFilePath(env), OpenMode::kRead);
  ProgramSettings settings;
  {
    LineReader lines(*file);
    settings = parseProgramSettings(lines);
  }
  file->close();
  return settings;
}

}  // namespace pellax
