#include "log/activity_log.h"

#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/run_end.h"

namespace pellax {
namespace {

constexpr char kCtrlZ = 26;
constexpr int kHeaderEvery = 20;

}  // namespace

ActivityLog::ActivityLog(Env& env) : env_(env) {}

// A log still open here belongs to a run that is already ending: its
// descriptor is released unchecked and the unwritten buffer is given up.
ActivityLog::~ActivityLog() = default;

std::unique_ptr<File> ActivityLog::openExisting(const std::string& path) {
  {
    std::unique_ptr<File> file = env_.openFile(path, OpenMode::kReadWrite);
    uint64_t size = file->size();
    uint64_t start = size > kTailSearchLength ? size - kTailSearchLength : 0;
    std::string tail(static_cast<size_t>(size - start), '\0');
    if (!tail.empty()) file->readRecord(start, tail.data(), tail.size());
    size_t mark = tail.find(kCtrlZ);
    if (mark != std::string::npos) file->truncate(start + mark);
    file->close();
  }
  return env_.openFile(path, OpenMode::kAppend);
}

void ActivityLog::openActivityLog(std::string_view logPath) {
  std::string path = firstChars(logPath, kMaxPath);
  lineCount_ = 1;
  buffer_.clear();
  bool exists = env_.fileExists(path);
  std::unique_ptr<File> file =
      exists ? openExisting(path) : env_.openFile(path, OpenMode::kCreate);
  file_ = std::move(file);
  path_ = std::move(path);
  identity_ = env_.identityOf(path_);
  if (!exists) {
    addLine(kBannerLine);
    addLine("");
    lineCount_ += 2;
  }
  writeColumnHeader();
  addLine(kSessionBeginLine);
  ++lineCount_;
}

void ActivityLog::writeColumnHeader() {
  addLine(kColumnHeaderLine);
  addLine(kColumnRuleLine);
}

void ActivityLog::writeRecordLine(const FileOutcome& outcome) {
  requireOpen();
  LocalTime now = env_.localTime();
  addLine(formatRecordLine(outcome, now));
  if (++lineCount_ > kHeaderEvery) {
    lineCount_ = 1;
    addLine("");
    writeColumnHeader();
  }
}

void ActivityLog::writeUnpackFailureLine(std::string_view logName,
                                         uint16_t word) {
  addLine(unpackFailureLine(logName, word));
}

void ActivityLog::writeScanFailureLine(std::string_view logName,
                                       uint16_t word) {
  addLine(scanFailureLine(logName, word));
}

void ActivityLog::writeSessionEnd(int exitCode, std::string_view logName) {
  requireOpen();
  try {
    addLine(kSessionEndLine);
    addLine("");
    addLine("");
    if (exitCode != 0) {
      std::string errorLine(kErrorLinePrefix);
      errorLine += logName;
      addLine(errorLine);
    }
    flush();
  } catch (const RunEnd&) {
    // Released unchecked; the first failure is the one reported.
    file_.reset();
    identity_ = FileIdentity();
    buffer_.clear();
    throw;
  }
  // Taken out first, so that a failed close still leaves the log closed.
  std::unique_ptr<File> file = std::move(file_);
  identity_ = FileIdentity();
  file->close();
}

void ActivityLog::addLine(std::string_view text) {
  requireOpen();
  buffer_ += text;
  buffer_ += "\r\n";
  if (buffer_.size() >= kFlushThreshold) flush();
}

void ActivityLog::flush() {
  if (buffer_.empty()) return;
  std::string out;
  out.swap(buffer_);
  file_->write(out.data(), out.size());
}

void ActivityLog::requireOpen() const {
  if (file_ == nullptr) {
    throwFileError(kErrFileNotOpenForOutput, "writing",
                   path_.empty() ? std::string_view("the activity log") : path_,
                   "");
  }
}

}  // namespace pellax
