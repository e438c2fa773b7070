// The activity log: the one open log file of a session and the line counter
// that repeats the column header.
//
// A session opens the log once (openActivityLog), writes record lines and at
// most one failure line, and closes it with the closing block
// (writeSessionEnd). Lines end with CR LF; no end-of-file mark is written.
// Every open and write is fatal on failure (RunEnd with the DOS error number;
// a full disk is 101).
//
// Several runs may share one log. It is opened for appending and never cut
// to 0: an existing log is kept, a missing one created empty. Each line goes
// out when it is made, in one write of its own (a record line together with
// the empty line and column header it brings, the closing block as a
// whole), so a killed run loses nothing it has logged and the writes of two
// runs never cut into each other's lines. The opening steps run under an
// exclusive lock on the log: the banner goes only into an empty log (so of
// two first runs at once only one writes it), and an existing log's last 128
// bytes are searched for a byte 26 and the log is cut at the first one found
// there, before the new lines take its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/host_lock_wait.h"
#include "dos/env.h"
#include "log/log_line.h"

namespace pellax {

class ActivityLog {
 public:
  // How far back from the end of an existing log a byte 26 is looked for.
  static constexpr size_t kTailSearchLength = 128;

  explicit ActivityLog(Env& env);
  ~ActivityLog();

  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  // Opens the log at the first 79 characters of logPath (never through a
  // symbolic link in its last component: 5), creating it when it is
  // missing, and under the log's lock: writes the banner and an empty
  // line into an empty log, or cuts a non-empty one at a byte 26 in its
  // tail; then writes the column header and the session-begin line.
  // lineCount() is then 4 when the banner was written and 2 otherwise.
  // Fatal: a missing directory on the way (3), a log that cannot be both
  // read and written (5). A lock that another program holds on the log is
  // waited for as hostFileLockWait says, for at most lockWaitSeconds (0:
  // kDefaultLockWaitSeconds), then the open fails with 32, nothing written.
  // The log must not be open already.
  void openActivityLog(std::string_view logPath,
                       int lockWaitSeconds = kDefaultLockWaitSeconds);

  bool isOpen() const { return file_ != nullptr; }

  // The identity of the open log file, taken when it was opened; invalid
  // while no log is open.
  FileIdentity identity() const { return identity_; }

  // The two column-header lines, in one write; lineCount() is left alone.
  void writeColumnHeader();

  // The record line of one file, dated by one read of the clock. Counts it;
  // when the count passes 20 it starts again at 1 and an empty line and the
  // column header follow, uncounted, in the same write.
  void writeRecordLine(const FileOutcome& outcome);

  // For the record lines of a run's workers (JOBS): a worker's copy of the
  // log writes each record line alone (leaveHeaderToOthers), and the run's
  // own copy counts them as they are reported done
  // (countRecordLineWrittenElsewhere), writing the empty line and the column
  // header in a write of its own when the count passes 20.
  void leaveHeaderToOthers() { countsLines_ = false; }
  void countRecordLineWrittenElsewhere();

  // The failure lines before a stop with 120 or 121; not counted.
  void writeUnpackFailureLine(std::string_view logName, uint16_t word);
  void writeScanFailureLine(std::string_view logName, uint16_t word);
  // The failure line before a stop with 122.
  void writeNotScannedLine(std::string_view logName, uint16_t word);

  // The closing block (session-end line, two empty lines, and the error line
  // with logName when exitCode is not 0), then closes the log. The log is
  // closed in every case: when the write or the close fails, the descriptor
  // is released first and the RunEnd then rethrown; every line written
  // before stays in the file.
  void writeSessionEnd(int exitCode, std::string_view logName);

  // The lines counted since the last column header (1..20 while open).
  int lineCount() const { return lineCount_; }

 private:
  // text and CR LF, added to lines.
  static void addLine(std::string* lines, std::string_view text);
  static void addColumnHeader(std::string* lines);
  // Writes lines to the log in one write. Throws RunEnd(105) when no log is
  // open.
  void writeOut(const std::string& lines);
  // Throws RunEnd(105) when no log is open.
  void requireOpen() const;
  // The opening steps under the log's lock; gives the opening lines.
  std::string openLocked(File& file);

  Env& env_;
  std::unique_ptr<File> file_;
  std::string path_;
  FileIdentity identity_;
  int lineCount_ = 0;
  bool countsLines_ = true;
};

}  // namespace pellax
