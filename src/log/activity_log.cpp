/*
 * Appends a session to a text log: opening writes the column header and a begin line, record and
 * failure lines follow, and the session end closes the file. Lines are gathered in a string and go
 * out in one write per call. A held file means that the log is open; writing without one raises a
 * file error. A running line count decides when the column header is repeated.
 */
#include "log/activity_log.h"

#include <utility>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/file_error.h"

namespace pellax {
namespace {

constexpr char kCtrlZ = 26;
constexpr int kHeaderEvery = 20;

}  // namespace

ActivityLog::ActivityLog(Env& env) : env_(env) {}

// A log still open here belongs to a run that is already ending: its
// descriptor is released unchecked.
ActivityLog::~ActivityLog() = default;

// Must run while the file is locked, since it reads the size and may cut the file before the
// caller writes.
std::string ActivityLog::openLocked(File& file) {
  std::string lines;
  uint64_t size = file.size();
  if (size == 0) {
    addLine(&lines, kBannerLine);
    addLine(&lines, "");
    lineCount_ += 2;
  } else {
    // Looks only at the end of the file, or at all of it when it is shorter. The log is cut at the
    // first Ctrl-Z found there, the DOS end-of-text mark, so that new lines do not end up behind
    // it.
    uint64_t start = size > kTailSearchLength ? size - kTailSearchLength : 0;
    std::string tail(static_cast<size_t>(size - start), '\0');
    file.readRecord(start, tail.data(), tail.size());
    size_t mark = tail.find(kCtrlZ);
    if (mark != std::string::npos) file.truncate(start + mark);
  }
  addColumnHeader(&lines);
  addLine(&lines, kSessionBeginLine);
  ++lineCount_;
  return lines;
}

void ActivityLog::openActivityLog(std::string_view logPath,
                                  int lockWaitSeconds) {
  std::string path = firstChars(logPath, kMaxPath);
  // Once openLocked is done, the count stands at 4 for a new file and at 2 for an existing one.
  lineCount_ = 1;
  std::unique_ptr<File> file =
      env_.openFile(path, OpenMode::kAppendOrCreateNoFollow);
  // Taken before the size is read, so two sessions that open the log this way do not both add the
  // banner.
  file->lockWhole(LockMode::kExclusive,
                  hostFileLockWait(env_, path, lockWaitSeconds));
  std::string lines = openLocked(*file);
  file->write(lines.data(), lines.size());
  file->unlock();
  // The identity of the file this open reached, as its open looked at it;
  // a path looked up again could name another file by now.
  const FileStamp stamp = file->stamp();
  // Stored only after the write and unlock have succeeded; an error before this leaves file_ as it
  // was.
  file_ = std::move(file);
  path_ = std::move(path);
  identity_ = stamp.identity.valid ? stamp.identity : env_.identityOf(path_);
}

void ActivityLog::writeColumnHeader() {
  std::string lines;
  addColumnHeader(&lines);
  writeOut(lines);
}

void ActivityLog::writeRecordLine(const FileOutcome& outcome) {
  requireOpen();
  LocalTime now = env_.localTime();
  std::string lines;
  addLine(&lines, formatRecordLine(outcome, now));
  // The count goes up before the test: starting from 1, the 20th record line brings it to 21, and
  // the blank line and header follow that line.
  if (countsLines_ && ++lineCount_ > kHeaderEvery) {
    lineCount_ = 1;
    addLine(&lines, "");
    addColumnHeader(&lines);
  }
  writeOut(lines);
}

// Keeps the header spacing for record lines that do not pass through writeRecordLine; unlike that
// method, it counts whatever countsLines_ says.
void ActivityLog::countRecordLineWrittenElsewhere() {
  requireOpen();
  if (++lineCount_ <= kHeaderEvery) return;
  lineCount_ = 1;
  std::string lines;
  addLine(&lines, "");
  addColumnHeader(&lines);
  writeOut(lines);
}

void ActivityLog::writeUnpackFailureLine(std::string_view logName,
                                         uint16_t word) {
  std::string lines;
  addLine(&lines, unpackFailureLine(logName, word));
  writeOut(lines);
}

void ActivityLog::writeScanFailureLine(std::string_view logName,
                                       uint16_t word) {
  std::string lines;
  addLine(&lines, scanFailureLine(logName, word));
  writeOut(lines);
}

void ActivityLog::writeNotScannedLine(std::string_view logName, uint16_t word) {
  std::string lines;
  addLine(&lines, notScannedLine(logName, word));
  writeOut(lines);
}

void ActivityLog::writeSessionEnd(int exitCode, std::string_view logName) {
  requireOpen();
  std::string lines;
  addLine(&lines, kSessionEndLine);
  addLine(&lines, "");
  addLine(&lines, "");
  if (exitCode != 0) {
    std::string errorLine(kErrorLinePrefix);
    errorLine += logName;
    addLine(&lines, errorLine);
  }
  // Taken out first, so that a failed write or close still leaves the log
  // closed; a failed write releases the descriptor unchecked.
  std::unique_ptr<File> file = std::move(file_);
  // path_ is kept, so an attempt to write after the end can still name the log in its error.
  identity_ = FileIdentity();
  file->write(lines.data(), lines.size());
  file->close();
}

void ActivityLog::addLine(std::string* lines, std::string_view text) {
  *lines += text;
  *lines += "\r\n";
}

void ActivityLog::addColumnHeader(std::string* lines) {
  addLine(lines, kColumnHeaderLine);
  addLine(lines, kColumnRuleLine);
}

void ActivityLog::writeOut(const std::string& lines) {
  requireOpen();
  file_->write(lines.data(), lines.size());
}

void ActivityLog::requireOpen() const {
  if (file_ == nullptr) {
    throwFileError(kErrFileNotOpenForOutput, "writing",
                   path_.empty() ? std::string_view("the activity log") : path_,
                   "");
  }
}

}  // namespace pellax
