// The per-file report: one JSON object per line for every file a run
// worked, appended to the file named by REPORT in PELLAX.CFG or by
// "pellax --report FILE" ("-": standard output), for the host's scripts to
// act on (which file, where it lies, what was found).
//
// The file is opened for appending and created when missing, never cut and
// never through a symbolic link (start-up refuses one beforehand); a
// FIFO, a device or anything but a regular file is refused as the log is
// (5). Each line goes out in one write of its own when the file's log line
// is written, so the lines of runs that share the file never cut into each
// other's.
//
// Texts from the host (the name, the path, a signature) are written as the
// bytes they are: a text that is valid UTF-8 as a JSON string, escaped as
// JSON requires; a text that is not has its exact bytes, as hex digits, in a
// second field NAME_bytes beside it, and NAME then holds the text with
// U+FFFD for each byte that is not UTF-8. Nothing is ever dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"

namespace pellax {

struct ReportEntry {
  std::string time;     // ISO 8601, local time with its offset
  std::string run;      // the run's id
  int area = 0;         // the area number; 0: no area lists the directory
  std::string name;     // the name as logged
  std::string path;     // the upload's native path as PELLAX found it
  std::string verdict;  // clean, damaged, infected, not-scanned, unscanned,
                        // error, interrupted
  int exit = 0;         // the exit code this file gives
  std::optional<uint16_t> unpacker;  // the unpacker's word; none: not run
  std::optional<uint16_t> scanner;   // the scanner's word; none: not run
  std::vector<std::string> signatures;
  int inner = 0;               // inner archives opened
  std::string description;     // imported, no-file, no-record, empty-text,
                               // text-full, not-listed-area, not-asked
  bool comment = false;        // the archive comment was added
  std::string commentFailure;  // why a wanted comment was not; "" none
  int64_t ms = 0;              // how long the file took
};

// The entry as one line of JSON, without its end of line. Pure.
std::string reportLine(const ReportEntry& entry);

// The time as ISO 8601 with its offset: "2026-03-05T09:07:03+01:00". Pure.
std::string isoTime(const LocalTime& time);

// A run's id: 16 lower-case hex digits from the Env's random source.
std::string newRunId(Env& env);

class FileReport {
 public:
  explicit FileReport(Env& env) : env_(env) {}

  // Opens the report at path (its first 79 characters; "-": standard
  // output). Fatal as Env::openFile is.
  void open(std::string_view path);
  bool isOpen() const { return toConsole_ || file_ != nullptr; }
  // The identity of the report file; invalid for none and for the console.
  FileIdentity identity() const { return identity_; }
  // Writes the entry's line and an end of line in one write. Fatal.
  void write(const ReportEntry& entry);

 private:
  Env& env_;
  std::unique_ptr<File> file_;
  bool toConsole_ = false;
  FileIdentity identity_;
};

}  // namespace pellax
