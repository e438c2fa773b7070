/*
 * Turns the text of a clamd configuration into a map and judges that map against
 * kClamdRequirements; a separate function picks the configuration file out of a clamdscan command
 * line. clamdConfigFindings looks keys up exactly as parseClamdConfig stored them and passes their
 * values through clamdBoolean, so an unset key, an off value and an unknown word are each worded
 * differently.
 */
#include "check/clamd_config.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"

namespace pellax {

std::map<std::string, std::string> parseClamdConfig(std::string_view text) {
  std::map<std::string, std::string> settings;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    line.remove_prefix(start);
    // A key with nothing after it gives npos, which min cuts to the line's length; the key is then
    // stored with an empty value.
    size_t keyEnd = std::min(line.find_first_of(" \t"), line.size());
    std::string_view value = line.substr(keyEnd);
    size_t valueStart = value.find_first_not_of(" \t");
    value = valueStart == std::string_view::npos ? std::string_view()
                                                 : value.substr(valueStart);
    // For an empty value find_last_not_of gives npos, and npos + 1 wraps to 0, so the value stays
    // empty.
    value = value.substr(0, value.find_last_not_of(" \t") + 1);
    settings[std::string(line.substr(0, keyEnd))] = std::string(value);
  }
  return settings;
}

std::optional<bool> clamdBoolean(std::string_view value) {
  std::string word = upperCased(value);
  if (word == "YES" || word == "TRUE" || word == "1") return true;
  if (word == "NO" || word == "FALSE" || word == "0") return false;
  return std::nullopt;
}

std::string clamdscanConfigFile(const std::vector<std::string>& words) {
  constexpr std::string_view kLong = "--config-file";
  std::string file;
  for (size_t i = 0; i < words.size(); ++i) {
    std::string_view word = words[i];
    if (word.starts_with(kLong) && word.size() > kLong.size() &&
        word[kLong.size()] == '=') {
      file = std::string(word.substr(kLong.size() + 1));
    } else if ((word == kLong || word == "-c") && i + 1 < words.size()) {
      // Steps over the file name as well, so that it is not read as an option itself.
      file = words[++i];
    }
  }
  return file;
}

std::vector<std::string> clamdConfigFindings(
    const std::map<std::string, std::string>& settings) {
  std::vector<std::string> findings;
  for (const ClamdRequirement& requirement : kClamdRequirements) {
    std::string key(requirement.key);
    auto found = settings.find(key);
    std::optional<bool> on;
    if (found != settings.end()) on = clamdBoolean(found->second);
    if (on == true) continue;
    // If "on" holds a value here, it is false, since true was passed over above; the middle branch
    // therefore needs to test only that there is a value.
    std::string state =
        found == settings.end() ? key + " is not set"
        : on                    ? key + " is off"
             : key + " " + found->second + " is not a yes or a no";
    findings.push_back(state + " (" + std::string(requirement.why) + ")");
  }
  return findings;
}

}  // namespace pellax
