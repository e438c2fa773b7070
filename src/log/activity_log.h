// The activity log: the one open log file of a session, its output buffer
// and the line counter that repeats the column header.
//
// A session opens the log once (openActivityLog), writes record lines and at
// most one failure line, and closes it with the closing block
// (writeSessionEnd). Lines end with CR LF; no end-of-file mark is written.
// Lines are collected in memory and written out in one write when the buffer
// passes kFlushThreshold and when the log is closed. Every open and write is
// fatal on failure (RunEnd with the DOS error number; a full disk is 101).
//
// Opening an existing log: it is opened for reading and writing once, its
// last 128 bytes are searched for a byte 26 and the file is cut at the first
// one found there; it is then closed and opened again for appending, so every
// later write goes to the end whatever its size.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "log/log_line.h"
#include "platform/env.h"

namespace pellax {

class ActivityLog {
 public:
  // Buffered bytes are written out once the buffer holds at least this many.
  static constexpr size_t kFlushThreshold = 32 * 1024;
  // How far back from the end of an existing log a byte 26 is looked for.
  static constexpr size_t kTailSearchLength = 128;

  explicit ActivityLog(Env& env);
  ~ActivityLog();

  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens the log at the first 79 characters of logPath: appends to a file
  // that can be opened for reading (after the byte-26 cut), creates it
  // otherwise with the banner and an empty line; then writes the column
  // header and the session-begin line. lineCount() is then 2 for an existing
  // log and 4 for a new one. Fatal: a missing directory on the way (3), a log
  // that can be read but not written (5). The log must not be open already.
  void openActivityLog(std::string_view logPath);

  bool isOpen() const { return file_ != nullptr; }

  // The identity of the open log file, taken when it was opened; invalid
  // while no log is open.
  FileIdentity identity() const { return identity_; }

  // The two column-header lines; lineCount() is left alone.
  void writeColumnHeader();

  // The record line of one file, dated by one read of the clock. Counts it;
  // when the count passes 20 it starts again at 1 and an empty line and the
  // column header follow, uncounted.
  void writeRecordLine(const FileOutcome& outcome);

  // The failure lines before a stop with 120 or 121; not counted.
  void writeUnpackFailureLine(std::string_view logName, uint16_t word);
  void writeScanFailureLine(std::string_view logName, uint16_t word);

  // The closing block (session-end line, two empty lines, and the error line
  // with logName when exitCode is not 0), then writes out the buffer and
  // closes the log. The log is closed in every case: when a write or the
  // close fails, the descriptor is released first and the RunEnd then
  // rethrown; whatever was written out before stays in the file.
  void writeSessionEnd(int exitCode, std::string_view logName);

  // The lines counted since the last column header (1..20 while open).
  int lineCount() const { return lineCount_; }

 private:
  // Adds text and CR LF to the buffer; writes the buffer out when it is due.
  void addLine(std::string_view text);
  // Writes the buffer out in one write and empties it. On failure the
  // buffer is dropped too (its bytes may be partly in the file), so that
  // nothing is written twice, and the RunEnd goes on.
  void flush();
  // Throws RunEnd(105) when no log is open.
  void requireOpen() const;
  // Opens an existing log for appending, after the byte-26 cut.
  std::unique_ptr<File> openExisting(const std::string& path);

  Env& env_;
  std::unique_ptr<File> file_;
  std::string path_;
  FileIdentity identity_;
  std::string buffer_;
  int lineCount_ = 0;
};

}  // namespace pellax
