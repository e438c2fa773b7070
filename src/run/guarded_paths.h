// The paths that the work-directory guard reads out of commands, the
// scanner's options and a clamd configuration. Pure text functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellax {

// The program of a COMMENT command as the command interpreter reads it: its
// first word, ended by a blank, a tab or a redirection ("<", ">", "|").
std::string commentProgramOf(std::string_view command);

// The signature databases the scanner's option words name, in order: the
// value of every "-d X", "--database X" and "--database=X" (ClamAV's forms).
std::vector<std::string> databaseOptionsOf(
    const std::vector<std::string>& words);

// The configuration file the option words give clamdscan ("--config-file X"
// or "--config-file=X"); "" when they give none.
std::string configFileOptionOf(const std::vector<std::string>& words);

// The value of the last line of a clamd configuration that sets key (the
// key, case ignored, then blanks or tabs and the value, to the line's end
// without the blanks around it); lines beginning with "#" are remarks. ""
// when no line sets it.
std::string clamdSettingOf(std::string_view configuration,
                           std::string_view key);

// Which ClamAV program a scanner program is, by its last component
// (lower-cased, an ".exe" dropped).
enum class ClamAvProgram { kNone, kClamscan, kClamdscan };
ClamAvProgram clamAvProgramOf(std::string_view program);

// ClamAV's database directory on Debian, where none is configured.
inline constexpr std::string_view kClamAvDefaultDatabase = "/var/lib/clamav";
// clamd's configuration on Debian, which clamdscan reads too.
inline constexpr std::string_view kClamdDefaultConfiguration =
    "/etc/clamav/clamd.conf";

}  // namespace pellax
