#include "config/settings.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

#include "base/ip_address.h"
#include "config/archive_signature.h"
#include "dos/dos_error.h"

namespace pellax {

namespace {

// Splits a SCANNER value at its first blank: the program before it, the
// options from the blank on (so they begin with it). A tab stands for a
// blank, so the options are split at it as at a blank. With no blank the
// whole value is the program, so a scanner configured without options still
// runs.
void applyScanner(std::string_view value, ProgramSettings* settings,
                  std::string* provisionalTail) {
  std::string blanked = withBlanksForTabs(value);
  size_t blank = blanked.find(' ');
  if (blank == std::string::npos) {
    settings->scannerProgram = std::move(blanked);
    provisionalTail->clear();
    return;
  }
  settings->scannerProgram = blanked.substr(0, blank);
  *provisionalTail = blanked.substr(blank);
}

bool isKnownKey(std::string_view keyword) {
  return std::find(std::begin(kSettingsKeys), std::end(kSettingsKeys),
                   keyword) != std::end(kSettingsKeys);
}

std::string knownKeyList() {
  std::string list;
  for (std::string_view key : kSettingsKeys) {
    if (!list.empty()) list += ", ";
    list += key;
  }
  return list;
}

// A COMMENT value needs an extension and, after blanks or tabs, a command.
bool isCompleteCommentValue(std::string_view value) {
  return std::find_if(value.begin(), value.end(), isSettingsBlank) !=
         value.end();
}

void addNote(std::vector<std::string>* notes, size_t number,
             std::string_view text) {
  if (notes == nullptr) return;
  notes->push_back("line " + std::to_string(number) + ": " + printable(text));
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

// A SCANERROR value: exit codes 1 to 255, separated by commas or blanks;
// false (and *codes untouched) when it holds anything else.
bool scanErrorCodesFrom(std::string_view value, std::vector<uint16_t>* codes) {
  std::vector<uint16_t> read;
  int code = -1;
  for (size_t i = 0; i <= value.size(); ++i) {
    char c = i < value.size() ? value[i] : ',';
    if (c >= '0' && c <= '9') {
      code = (code < 0 ? 0 : code) * 10 + (c - '0');
      if (code > 255) return false;
    } else if (c == ',' || isSettingsBlank(c)) {
      if (code == 0) return false;
      if (code > 0) read.push_back(static_cast<uint16_t>(code));
      code = -1;
    } else {
      return false;
    }
  }
  if (read.empty()) return false;
  *codes = std::move(read);
  return true;
}

// A SCANNET value: YES, NO, or IP addresses (IPv6 bare or in brackets)
// separated by blanks or commas, each kept once in its one spelling. The
// first word that is none goes into *scanNetRefused, the list then empty.
void applyScanNet(std::string_view value, ProgramSettings* settings) {
  settings->scanNet = false;
  settings->scanNetHosts.clear();
  settings->scanNetRefused.clear();
  std::string upper = upperCased(value);
  if (upper == "YES") {
    settings->scanNet = true;
    return;
  }
  if (upper == "NO") return;
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',' && !isSettingsBlank(value[i])) {
      continue;
    }
    std::string_view word = value.substr(start, i - start);
    start = i + 1;
    if (word.empty()) continue;
    std::string address = canonicalIpAddress(word);
    if (address.empty()) {
      settings->scanNetHosts.clear();
      settings->scanNetRefused = std::string(word);
      return;
    }
    std::vector<std::string>& hosts = settings->scanNetHosts;
    if (std::find(hosts.begin(), hosts.end(), address) == hosts.end()) {
      hosts.push_back(std::move(address));
    }
  }
}

// An UNOPENED value: type words (kArchiveTypes, any case) separated by
// blanks or commas, each kept once, upper-cased. The first word that is no
// such type goes into *refused, the list then empty.
void applyUnopened(std::string_view value, ProgramSettings* settings) {
  settings->unopenedTypes.clear();
  settings->unopenedRefused.clear();
  size_t start = 0;
  for (size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && value[i] != ',' && !isSettingsBlank(value[i])) {
      continue;
    }
    std::string word = upperCased(value.substr(start, i - start));
    start = i + 1;
    if (word.empty()) continue;
    if (!isArchiveType(word)) {
      settings->unopenedTypes.clear();
      settings->unopenedRefused = word;
      return;
    }
    std::vector<std::string>& types = settings->unopenedTypes;
    if (std::find(types.begin(), types.end(), word) == types.end()) {
      types.push_back(std::move(word));
    }
  }
}

// A bound's value: a whole number in its range; -1 otherwise.
int64_t boundFrom(std::string_view value, const BoundRange& range) {
  if (value.empty()) return -1;
  int64_t number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    number = number * 10 + (c - '0');
    if (number > range.most) return -1;
  }
  return number < range.least ? -1 : number;
}

// Sets the bound that keyword names; false when it names none.
bool applyBound(std::string_view keyword, std::string_view value,
                UnpackBounds* bounds) {
  for (const BoundRange& range : kBoundRanges) {
    if (range.key == keyword) {
      bounds->*range.field = boundFrom(value, range);
      return true;
    }
  }
  return false;
}

// A JOBS value: 1 to kMaxSettingsJobs; -1 otherwise.
int jobsFrom(std::string_view value) {
  int jobs = timeoutFrom(value);
  return jobs >= 1 && jobs <= kMaxSettingsJobs ? jobs : -1;
}

}  // namespace

bool parseJobs(std::string_view value, int* jobs) {
  int n = jobsFrom(value);
  if (n < 0) return false;
  *jobs = n;
  return true;
}

std::string settingsFilePath(Env& env) {
  return fileInDirectory(env.getVariable("PELLAX"), "PELLAX.CFG");
}

std::string settingLineNote(std::string_view key, size_t line,
                            std::string_view settingsPath) {
  if (line == 0) return "";
  return "set by " + std::string(key) + " in line " + std::to_string(line) +
         " of " + std::string(settingsPath);
}

std::string withBlanksForTabs(std::string_view text) {
  std::string blanked(text);
  std::replace(blanked.begin(), blanked.end(), '\t', ' ');
  return blanked;
}

SettingsLine splitSettingsLine(std::string_view line) {
  auto notBlank = [](char c) { return !isSettingsBlank(c); };
  auto start = std::find_if(line.begin(), line.end(), notBlank);
  auto keywordEnd = std::find_if(start, line.end(), isSettingsBlank);
  auto valueStart = std::find_if(keywordEnd, line.end(), notBlank);
  auto valueEnd = std::find_if(line.rbegin(), line.rend(), notBlank).base();
  SettingsLine split;
  split.keyword = upperCased(std::string_view(start, keywordEnd));
  if (valueStart < valueEnd)
    split.value = std::string_view(valueStart, valueEnd);
  return split;
}

namespace {

// Applies one known key's value (given) from line number to *settings;
// *provisionalTail takes the scanner's own tail. A value the key cannot take
// leaves a note and changes nothing.
void applySetting(const std::string& keyword, std::string_view value,
                  size_t number, ProgramSettings* settings,
                  std::string* provisionalTail,
                  std::vector<std::string>* notes) {
  if (keyword == "SCANNER") {
    applyScanner(value, settings, provisionalTail);
  } else if (keyword == "LOGFILE") {
    settings->logFile = std::string(value);
    settings->logFileLine = number;
  } else if (keyword == "WORKDIR") {
    settings->workDir = std::string(value);
    settings->workDirLine = number;
  } else if (keyword == "COMMENT" && !isCompleteCommentValue(value)) {
    addNote(notes, number,
            "COMMENT needs an extension and a command (COMMENT ZIP "
            "PROGRAM @); the line is ignored");
  } else if (keyword == "TIMEOUT") {
    settings->timeoutSeconds = timeoutFrom(value);
  } else if (applyBound(keyword, value, &settings->bounds)) {
  } else if (keyword == "JOBS") {
    settings->jobs = jobsFrom(value);
  } else if (keyword == "SCANUPLOAD") {
    settings->scanUpload = upperCased(value) != "NO";
  } else if (keyword == "SCANERROR") {
    if (!scanErrorCodesFrom(value, &settings->scanErrorCodes)) {
      addNote(notes, number,
              "SCANERROR takes exit codes from 1 to 255 (SCANERROR 2); the "
              "line is ignored");
    }
  } else if (keyword == "REPORT") {
    settings->reportFile = std::string(value);
    settings->reportFileLine = number;
  } else if (keyword == "CONFINE") {
    settings->confineRequired = upperCased(value) == "REQUIRED";
  } else if (keyword == "RUNAS") {
    settings->runAs = std::string(value);
  } else if (keyword == "UNOPENED") {
    applyUnopened(value, settings);
  } else if (keyword == "SCANNET") {
    applyScanNet(value, settings);
  } else if (keyword == "RAWSCANNER") {
    std::string blanked = withBlanksForTabs(value);
    settings->rawScannerProgram = blanked.substr(0, blanked.find(' '));
  }
}

}  // namespace

ProgramSettings parseProgramSettings(LineReader& lines,
                                     std::vector<std::string>* notes) {
  ProgramSettings settings;
  std::string provisionalTail;
  std::string line;
  size_t number = 0;
  while (lines.next(&line)) {
    ++number;
    SettingsLine split = splitSettingsLine(line);
    const std::string& keyword = split.keyword;
    std::string_view value = split.value;
    if (keyword.empty() || keyword[0] == ';' || keyword[0] == '#') continue;
    if (keyword == "COMMENT") ++settings.commentLines;
    if (!isKnownKey(keyword)) {
      addNote(notes, number,
              keyword + " is not a key PELLAX knows (" + knownKeyList() +
                  "); the line is ignored");
      continue;
    }
    if (value.empty()) {
      addNote(notes, number, keyword + " has no value; the line is ignored");
      continue;
    }
    applySetting(keyword, value, number, &settings, &provisionalTail, notes);
  }
  settings.scannerTail =
      firstChars(settings.workDir + "\\*.* " + provisionalTail, kMaxText);
  return settings;
}

ProgramSettings loadProgramSettings(Env& env) {
  std::string path = settingsFilePath(env);
  std::unique_ptr<File> file;
  {
    ErrorNote unset(unsetVariableNote("PELLAX", env.getVariable("PELLAX"),
                                      "the directory that holds PELLAX.CFG"));
    file = env.openFile(path, OpenMode::kRead);
  }
  ProgramSettings settings;
  std::vector<std::string> notes;
  {
    LineReader lines(*file);
    settings = parseProgramSettings(lines, &notes);
  }
  file->close();
  for (const std::string& note : notes) {
    env.writeConsole("PELLAX: " + path + " " + note);
  }
  return settings;
}

}  // namespace pellax
