// PELLAX's own settings file, PELLAX.CFG, in the home directory named by the
// PELLAX variable.
//
// Every line is a keyword and a value. The keyword is the first word of the
// line (ended by a blank or a tab), upper-cased; the value is the rest of the
// line as written, case and inner blanks included. Blanks and tabs before the
// keyword, between it and the value and after the value are dropped, so a
// file written with tabs or a blank too many reads as meant. Lines end as
// LineReader ends them (CR, CR LF or LF). The last line of a key wins.
//
// Lines that set nothing: empty ones and ones of blanks, remarks (the first
// character other than a blank ";" or "#"), COMMENT lines (read by the
// archive comment) and the lines of the keys that other parts read
// (SCANUPLOAD, TIMEOUT, CONFINE, JOBS). A key PELLAX does not know, a known key
// without a value and a COMMENT line without an extension and a command are
// ignored too, and each gives a note naming its line.
//
//   WORKDIR <dir>             workDir
//   LOGFILE <path>            logFile
//   SCANNER <program> <opts>  scannerProgram and the provisional tail: the
//                             value, every tab in it a blank, split at its
//                             first blank, the tail from that blank on. A
//                             value without a blank is the whole program
//                             with no options.
//                             "clamd:SOCKET" as the program names the
//                             socket of a running clamd instead.
//   SCANERROR <n>[,<m>...]    scanErrorCodes: the scanner's exit codes
//                             that say it could not judge the file (1 to
//                             255, separated by commas or blanks). A value
//                             that holds anything else is ignored with a
//                             note, so every non-zero code stays an alarm.
//   REPORT <path>             reportFile: the per-file report (one JSON
//                             object per line per file worked), appended.
//   TIMEOUT <seconds>         timeoutSeconds: a program still running after
//                             that many seconds is ended; 0 or no line: none.
//                             A value that is not a number of seconds (at
//                             most kMaxTimeoutSeconds) gives -1, refused at
//                             start-up.
//   CONFINE REQUIRED          confineRequired: refuse to run where unpackers
//                             cannot be confined to the work directory.
//   DEPTH <n>                 bounds.depth: archives inside archives are
//                             unpacked down to n levels below the upload.
//   MAXINNER <n>              bounds.maxInner: at most n inner archives.
//   MAXFILES <n>              bounds.maxFiles: at most n files in the work
//                             directory.
//   MAXBYTES <MiB>            bounds.maxMiB: at most that many MiB unpacked,
//                             and no one file an unpacker writes larger.
//   FILETIMEOUT <seconds>     bounds.fileTimeoutSeconds: the unpacking and
//                             scanning of one file within that many seconds;
//                             0 or no line: none.
//                             Each of these five gives -1 for a value that is
//                             not a whole number in its range (kBoundRanges),
//                             refused at start-up.
//   UNOPENED <type> [<type>]  unopenedTypes: the container types (words of
//                             kArchiveTypes, any case, separated by blanks
//                             or commas) that the scanner judges as a file
//                             where no archiver entry opens them. A word
//                             that is no such type goes into
//                             unopenedRefused, refused at start-up.
//   JOBS <n>                  jobs: an area run works up to n files at once
//                             (1 to kMaxSettingsJobs; 1 or no line: one at a
//                             time). Any other value gives -1, refused at
//                             start-up.
//   SCANUPLOAD NO             scanUpload false: the scanner is given the
//                             work directory alone. Any other value, and no
//                             such line, keep it true (the upload itself is
//                             a further target).
//   RUNAS <user>              runAs: the user that confined programs run as
//                             when PELLAX runs as root; "nobody" without
//                             such a line.
//   SCANNET YES               scanNet: the scanner program may use TCP (a
//                             clamd reached over the network), and
//                             PELLAX's clamd:tcp:// client any host; without
//                             it the scanner gets no TCP where the kernel
//                             can refuse it.
//   SCANNET <address> [...]   scanNetHosts: the hosts (IP addresses, blanks
//                             or commas between) that PELLAX's clamd:tcp://
//                             client may reach; the scanner program gets no
//                             TCP. A word that is no address goes into
//                             scanNetRefused, refused at start-up. NO, or
//                             no line: nothing.
//   RAWSCANNER clamd:<where>  rawScannerProgram: the value's first word (a
//                             clamd: form as SCANNER's: a socket, or
//                             tcp:// servers under SCANNET's rule), a
//                             clamd set to leave archives unpacked
//                             (ScanArchive no); "" for none. Refused at
//                             start-up unless SCANNER is a clamd: form too.
//
// Once the whole file is read, scannerTail becomes workDir + "\*.*" + one
// blank + the provisional tail (so the options stand two blanks after the
// pattern), its first 255 characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "dos/env.h"

namespace pellax {

// The bounds of the unpacking of one upload, with their defaults.
struct UnpackBounds {
  int64_t depth = 8;
  int64_t maxInner = 1000;
  int64_t maxFiles = 100000;
  int64_t maxMiB = 2048;
  int64_t fileTimeoutSeconds = 0;  // 0: none
};

// A bound's key and the values it takes.
struct BoundRange {
  std::string_view key;
  int64_t UnpackBounds::*field;
  int64_t least;
  int64_t most;
};
inline constexpr BoundRange kBoundRanges[] = {
    {"DEPTH", &UnpackBounds::depth, 1, 1000},
    {"MAXINNER", &UnpackBounds::maxInner, 0, 100000000},
    {"MAXFILES", &UnpackBounds::maxFiles, 1, 1000000000},
    {"MAXBYTES", &UnpackBounds::maxMiB, 1, 1 << 30},
    {"FILETIMEOUT", &UnpackBounds::fileTimeoutSeconds, 0, 2000000},
};

struct ProgramSettings {
  std::string workDir;
  std::string logFile;
  std::string scannerProgram;
  std::string scannerTail;
  // The characters by which a JOBS worker's directory name is longer (or,
  // below 0, shorter) than WORKDIR's: the scanner's tail is cut that much
  // later, so that a worker passes the same options as WORKDIR's run. 0
  // outside workers.
  int scannerTailExtra = 0;
  // The numbers (from 1) of the lines that set workDir and logFile; 0 when
  // none did. For messages that point at the line to mend.
  size_t workDirLine = 0;
  size_t logFileLine = 0;
  int timeoutSeconds = 0;  // 0: none; -1: the TIMEOUT line is not a number
  bool scanUpload = true;
  bool confineRequired = false;
  // The scanner exit codes that mean "could not scan", not an alarm.
  std::vector<uint16_t> scanErrorCodes = {};
  std::string reportFile = {};  // "": no report
  size_t reportFileLine = 0;
  UnpackBounds bounds = {};
  std::string runAs = "nobody";
  bool scanNet = false;
  // SCANNET's addresses, each in its one spelling (ip_address.h), and the
  // first word of it that is no address ("" for none), which refuses every
  // run.
  std::vector<std::string> scanNetHosts = {};
  std::string scanNetRefused = {};
  std::string rawScannerProgram = {};  // RAWSCANNER; "": none
  // The clamd:tcp:// server a JOBS worker tries first: worker k's is k - 1
  // (modulo their number); 0 outside workers.
  int scannerFirstServer = 0;
  // UNOPENED's types, upper-cased, each once; and the first word of it that
  // names no type PELLAX knows ("" for none), which refuses every run.
  std::vector<std::string> unopenedTypes = {};
  std::string unopenedRefused = {};
  int jobs = 1;  // JOBS; -1: the line is not a number from 1 to kMaxJobs
  // The COMMENT lines, complete or not (the archive comment reads them from
  // the file itself): 0 lets a reader of them skip the file.
  size_t commentLines = 0;
};

// The highest JOBS.
constexpr int kMaxSettingsJobs = 64;

// A JOBS value (the line's value, or pellax --jobs N): true with *jobs set
// for a number from 1 to kMaxSettingsJobs.
bool parseJobs(std::string_view value, int* jobs);

// The longest TIMEOUT: about 23 days.
constexpr int kMaxTimeoutSeconds = 2000000;

// The keys of PELLAX.CFG, in the order the README lists them.
inline constexpr std::string_view kSettingsKeys[] = {
    "WORKDIR",  "LOGFILE",  "SCANNER",   "COMMENT",     "SCANUPLOAD",
    "TIMEOUT",  "CONFINE",  "SCANERROR", "REPORT",      "DEPTH",
    "MAXINNER", "MAXFILES", "MAXBYTES",  "FILETIMEOUT", "UNOPENED",
    "RUNAS",    "SCANNET",  "JOBS",      "RAWSCANNER"};

// A line taken apart: the keyword, upper-cased, and the value, both without
// the blanks and tabs around them; both empty for an empty line or one of
// blanks and tabs only.
struct SettingsLine {
  std::string keyword;
  std::string_view value;  // a view into the line
};
SettingsLine splitSettingsLine(std::string_view line);

// True for a blank or a tab, the characters that separate in PELLAX.CFG.
inline bool isSettingsBlank(char c) { return c == ' ' || c == '\t'; }

// The text with a blank for every tab: a value whose words a program is
// given (SCANNER's, a COMMENT command) splits at a tab as at a blank.
std::string withBlanksForTabs(std::string_view text);

// The PELLAX variable's value + "\PELLAX.CFG" ("\PELLAX.CFG", the root of the
// current drive, when the variable is unset or empty), its first 79
// characters.
std::string settingsFilePath(Env& env);

// The note for a failure that comes from a setting: "set by WORKDIR in line 3
// of C:\PELLAX\PELLAX.CFG"; "" when no line set it (line 0).
std::string settingLineNote(std::string_view key, size_t line,
                            std::string_view settingsPath);

// Reads every line and applies it; the fields of keys the lines do not hold
// stay empty (scannerTail is always built). Each ignored line that looks like
// a mistake adds a note to *notes (when given), such as
//   "line 4: SCANER is not a key PELLAX knows (WORKDIR, ...); line ignored".
ProgramSettings parseProgramSettings(LineReader& lines,
                                     std::vector<std::string>* notes = nullptr);

// Opens the settings file for reading, parses it and closes it, and writes
// each note to the console after "PELLAX: " and the file's path. Fatal
// (RunEnd) when the file cannot be opened, read or closed (the report then
// names PELLAX when it is unset); nothing in its contents is an error.
ProgramSettings loadProgramSettings(Env& env);

}  // namespace pellax
