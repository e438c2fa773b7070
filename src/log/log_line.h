// The lines of the activity log: their fixed texts and the formatting of the
// record line and the two failure lines. Pure text, no I/O; every text here is
// given without its line end (the log adds CR LF).
//
// Record line, built left to right (columns from 1):
//    1      " "
//    2-3    day of the month, two digits
//    4      "-"
//    5-7    month "Jan".."Dec"
//    8-9    "  "
//   10-17   hh:mm:ss, each two digits
//   18-20   "   "
//   21-23   area number, right-aligned in 3 (wider from 1000 on, moving the
//           rest right)
//   24-26   "   "
//   27-38   log name, right-aligned in 12 (never cut)
//   39-43   "     "
//   44-52   ARCHIVE  " N/A     " unscanned, "PASS     " word 0, "FAIL     "
//   53-59   SCAN     "YES    " scanned, " NO    " unscanned
//   60-67   DIZ      "YES     " / " NO     "
//   68-75   CMT      "YES     " / " NO     "
//   76-80   VIRUS    " N/A" unscanned, "PASS " word 0, "FAIL "
// So a line is 80 characters with PASS or FAIL in the VIRUS cell and 79 with
// N/A, for areas below 1000.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/env.h"

namespace pellax {

// Everything one record line shows; the per-file processing fills it.
struct FileOutcome {
  uint16_t areaNumber = 0;      // the file area being worked
  std::string logName;          // the file's name in the log, at most 12 chars
  uint16_t unpackExitCode = 0;  // the unpacker's exit code word; 0: none ran
  uint16_t scanExitCode = 0;    // the scanner's exit code word; 0: none ran
  bool scanned = true;          // false with the NOSCAN switch
  bool descriptionImported = false;
  bool commentAdded = false;
};

// The first line of a log that is created (60 characters).
inline constexpr std::string_view kBannerLine =
    "                    **********  PELLAX LOG v2.00  **********";

// The two column-header lines, 80 characters each.
inline constexpr std::string_view kColumnHeaderLine =
    " DATE      TIME    AREA       FILENAME   ARCHIVE   SCAN    DIZ     CMT    "
    "VIRUS ";
inline constexpr std::string_view kColumnRuleLine =
    " -------------------------------------------------------------------------"
    "----- ";

inline constexpr std::string_view kSessionBeginLine =
    " PELLAX v2.00 session begins here. ";
inline constexpr std::string_view kSessionEndLine =
    " PELLAX v2.00 session ends here. ";

// The closing block's error line is this text followed directly by the log
// name of the file in work (the text alone when there is none). The spelling
// is the log's own and is kept.
inline constexpr std::string_view kErrorLinePrefix =
    " Error occured while processing this file-----";

// The record line of one file at the given local time.
std::string formatRecordLine(const FileOutcome& outcome, const LocalTime& time);

// "<name> may be corrupted. Errorlevel <word> returned by unpacker."
std::string unpackFailureLine(std::string_view logName, uint16_t word);

// "<name> may contain a virus. Errorlevel <word> returned by scanner."
std::string scanFailureLine(std::string_view logName, uint16_t word);

// "<name> could not be scanned. Errorlevel <word> returned by scanner.": the
// scanner could not judge the file (exit code 122).
std::string notScannedLine(std::string_view logName, uint16_t word);

}  // namespace pellax
