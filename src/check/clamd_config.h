// clamd's configuration file, read as clamd reads it, for the settings that
// decide whether clamd can pass what PELLAX unpacked.
//
// Each line is "Key value": the key up to the first blank or tab, matched
// with its case (clamd knows "DisableCache", not "disablecache"), the value
// after the blanks and tabs that follow it, without those at the end. Lines
// whose first character other than a blank or tab is "#", and empty ones,
// set nothing. The last line of a key wins. Boolean values are yes/no,
// true/false or 1/0, in any case.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

// The path clamd reads when it is given none.
inline constexpr std::string_view kClamdConfigPath = "/etc/clamav/clamd.conf";

// Every key of the text with its value (the last line of a key wins).
std::map<std::string, std::string> parseClamdConfig(std::string_view text);

// The value of a boolean setting; nothing when it is none of the words.
std::optional<bool> clamdBoolean(std::string_view value);

// The configuration file a clamdscan command line names among its options
// (--config-file=FILE, --config-file FILE or -c FILE; the last wins); ""
// when it names none.
std::string clamdscanConfigFile(const std::vector<std::string>& words);

// One setting clamd must have on for PELLAX's verdicts to hold, and why.
struct ClamdRequirement {
  std::string_view key;
  std::string_view why;
};
inline constexpr ClamdRequirement kClamdRequirements[] = {
    {"DisableCache",
     "clamd's clean-file cache makes a file it once saw inside an archive "
     "pass later, on every node, until clamd restarts"},
    {"AlertExceedsMax",
     "without it a file past clamd's size limits (MaxFileSize, MaxScanSize, "
     "MaxRecursion, MaxFiles) passes unread"},
};

// The requirements that the settings do not turn on, each as "KEY is off"
// or "KEY is not set" or "KEY VALUE is not a yes or a no", followed by its
// why; in the order of kClamdRequirements.
std::vector<std::string> clamdConfigFindings(
    const std::map<std::string, std::string>& settings);

}  // namespace pellax
