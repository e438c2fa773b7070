#include "testing/fault_env.h"

#include "platform/dos_error.h"

namespace pellax::testing {
namespace {

char foldPath(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  return c == '/' ? '\\' : c;
}

// A File that forwards to the real one and fails as the rules say.
class FaultFile : public File {
 public:
  FaultFile(std::unique_ptr<File> base, Env& env,
            std::shared_ptr<FaultEnv::WriteRule> writeRule, int readError,
            int lockError, int syncError,
            std::shared_ptr<FaultEnv::ReadCount> readCount)
      : base_(std::move(base)),
        env_(env),
        writeRule_(std::move(writeRule)),
        readError_(readError),
        lockError_(lockError),
        syncError_(syncError),
        readCount_(std::move(readCount)) {}

  size_t read(char* buf, size_t n) override {
    countRead();
    if (readError_ != 0) fail(readError_, "reading");
    return base_->read(buf, n);
  }
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    countRead();
    if (readError_ != 0) fail(readError_, "reading");
    base_->readRecord(offset, buf, n);
  }
  void write(const char* data, size_t n) override {
    size_t allowed = allow(n);
    base_->write(data, allowed);
    if (allowed < n) fail(writeRule_->dosError, "writing");
  }
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    size_t allowed = allow(n);
    base_->writeAt(offset, data, allowed);
    if (allowed < n) fail(writeRule_->dosError, "writing");
  }
  uint64_t size() override { return base_->size(); }
  // A full disk still lets a file shrink; only growing it fails.
  void truncate(uint64_t size) override {
    if (writeRule_ && writeRule_->written >= writeRule_->limit &&
        size > base_->size()) {
      fail(writeRule_->dosError, "writing");
    }
    base_->truncate(size);
  }
  void close() override { base_->close(); }
  const std::string& dosPath() const override { return base_->dosPath(); }
  void lockWhole(LockMode mode) override {
    if (lockError_ != 0) fail(lockError_, "locking");
    base_->lockWhole(mode);
  }
  void unlock() override { base_->unlock(); }
  void syncData() override {
    if (syncError_ != 0) fail(syncError_, "writing");
    base_->syncData();
  }
  FileStamp stamp() const override { return base_->stamp(); }

 private:
  void countRead() {
    if (readCount_) ++readCount_->reads;
  }

  // How many of n bytes may still be written; counts them.
  size_t allow(size_t n) {
    if (!writeRule_) return n;
    uint64_t room = writeRule_->written >= writeRule_->limit
                        ? 0
                        : writeRule_->limit - writeRule_->written;
    size_t allowed = n < room ? n : static_cast<size_t>(room);
    writeRule_->written += allowed;
    return allowed;
  }

  [[noreturn]] void fail(int dosError, std::string_view operation) {
    throwFileError(dosError, operation, dosPath(), env_.nativePath(dosPath()));
  }

  std::unique_ptr<File> base_;
  Env& env_;
  std::shared_ptr<FaultEnv::WriteRule> writeRule_;
  int readError_;
  int lockError_;
  int syncError_;
  std::shared_ptr<FaultEnv::ReadCount> readCount_;
};

// A peer that answers from a script and writes down what it is sent.
class ScriptedSocket : public LocalSocket {
 public:
  ScriptedSocket(FaultEnv::SocketScript script, std::string& transcript)
      : script_(std::move(script)), transcript_(transcript) {}

  bool send(std::string_view data, const PassableFile* passed) override {
    if (!failure_.empty()) return false;
    if (sends_++ >= script_.sendsBeforeClose) {
      failure_ = "the other side closed the connection";
      return false;
    }
    transcript_ += data;
    if (passed != nullptr) transcript_ += "<" + passed->dosPath() + ">";
    return true;
  }

  Received receive(std::string* received) override {
    if (!failure_.empty()) return Received::kFailed;
    transcript_ += "<receive>";
    if (next_ < script_.replies.size()) {
      *received += script_.replies[next_++];
      return Received::kData;
    }
    if (script_.endFailure.empty()) return Received::kClosed;
    failure_ = script_.endFailure;
    return Received::kFailed;
  }

  const std::string& failure() const override { return failure_; }

 private:
  FaultEnv::SocketScript script_;
  std::string& transcript_;
  size_t sends_ = 0;
  size_t next_ = 0;
  std::string failure_;
};

// The real walk, cut short after a number of files.
class FailingWalk : public RegularFileWalk {
 public:
  FailingWalk(std::unique_ptr<RegularFileWalk> base, size_t files,
              std::string reason)
      : base_(std::move(base)), left_(files), reason_(std::move(reason)) {}

  std::unique_ptr<PassableFile> next() override {
    if (left_ == 0) {
      failure_ = reason_;
      return nullptr;
    }
    --left_;
    return base_->next();
  }
  const std::string& failure() const override {
    return failure_.empty() ? base_->failure() : failure_;
  }

 private:
  std::unique_ptr<RegularFileWalk> base_;
  size_t left_;
  std::string reason_;
  std::string failure_;
};
// The error of the last rule whose suffix ends path; 0 for none.
int ruleError(const std::vector<FaultEnv::PathRule>& rules,
              std::string_view path) {
  int error = 0;
  for (const FaultEnv::PathRule& rule : rules) {
    if (FaultEnv::endsWithPath(path, rule.suffix)) error = rule.dosError;
  }
  return error;
}

}  // namespace

void FaultEnv::scriptSocket(std::string pathSuffix, SocketScript script) {
  socketScripts_.emplace_back(std::move(pathSuffix), std::move(script));
}

void FaultEnv::failWalkAfter(size_t files, std::string reason) {
  walkFailure_.emplace(files, std::move(reason));
}

std::unique_ptr<RegularFileWalk> FaultEnv::walkRegularFiles(
    std::string_view dosDirectory) {
  std::unique_ptr<RegularFileWalk> walk = base_.walkRegularFiles(dosDirectory);
  if (!walkFailure_) return walk;
  return std::make_unique<FailingWalk>(std::move(walk), walkFailure_->first,
                                       walkFailure_->second);
}

std::unique_ptr<LocalSocket> FaultEnv::connectLocalSocket(
    std::string_view dosPath, unsigned timeoutSeconds, std::string* failure) {
  timeouts_.push_back(timeoutSeconds);
  for (const auto& [suffix, script] : socketScripts_) {
    if (!endsWithPath(dosPath, suffix)) continue;
    if (script.connectError != 0) {
      throwFileError(script.connectError, "connecting to", dosPath,
                     base_.nativePath(dosPath));
    }
    if (!script.connectFailure.empty()) {
      *failure = script.connectFailure;
      return nullptr;
    }
    return std::make_unique<ScriptedSocket>(script, transcript_);
  }
  return base_.connectLocalSocket(dosPath, timeoutSeconds, failure);
}

bool FaultEnv::endsWithPath(std::string_view path, std::string_view suffix) {
  if (suffix.size() > path.size()) return false;
  std::string_view tail = path.substr(path.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (foldPath(tail[i]) != foldPath(suffix[i])) return false;
  }
  return true;
}

void FaultEnv::failWritesAfter(std::string pathSuffix, uint64_t bytes,
                               int dosError) {
  auto rule = std::make_shared<WriteRule>();
  rule->suffix = std::move(pathSuffix);
  rule->limit = bytes;
  rule->dosError = dosError;
  writeRules_.push_back(std::move(rule));
}

void FaultEnv::failReads(std::string pathSuffix, int dosError) {
  readRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::failOpen(std::string pathSuffix, int dosError) {
  openRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::failDelete(std::string pathSuffix, int dosError) {
  deleteRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::failEmptying(int dosError) { emptyingError_ = dosError; }

void FaultEnv::setProgramResult(std::string programSuffix,
                                ProgramResult result) {
  programResults_.emplace_back(std::move(programSuffix), result);
}

void FaultEnv::setVariable(std::string name, std::string value) {
  variables_.emplace_back(std::move(name), std::move(value));
}

std::unique_ptr<File> FaultEnv::openFile(std::string_view dosPath,
                                         OpenMode mode) {
  for (const PathRule& rule : openRules_) {
    if (endsWithPath(dosPath, rule.suffix)) {
      throwFileError(rule.dosError,
                     mode == OpenMode::kCreate || mode == OpenMode::kCreateNew
                         ? "creating"
                         : "opening",
                     dosPath, base_.nativePath(dosPath));
    }
  }
  std::unique_ptr<File> file = base_.openFile(dosPath, mode);
  std::shared_ptr<WriteRule> writeRule;
  for (const auto& rule : writeRules_) {
    if (endsWithPath(dosPath, rule->suffix)) writeRule = rule;
  }
  int readError = ruleError(readRules_, dosPath);
  int lockError = ruleError(lockRules_, dosPath);
  int syncError = ruleError(syncRules_, dosPath);
  std::shared_ptr<ReadCount> readCount;
  for (const auto& count : readCounts_) {
    if (endsWithPath(dosPath, count->suffix)) readCount = count;
  }
  if (!writeRule && readError == 0 && lockError == 0 && syncError == 0 &&
      !readCount) {
    return file;
  }
  return std::make_unique<FaultFile>(std::move(file), *this, writeRule,
                                     readError, lockError, syncError,
                                     std::move(readCount));
}

void FaultEnv::failLock(std::string pathSuffix, int dosError) {
  lockRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::failSync(std::string pathSuffix, int dosError) {
  syncRules_.push_back({std::move(pathSuffix), dosError});
}

std::unique_ptr<Lock> FaultEnv::lockDirectory(
    std::string_view dosPath, const std::function<void()>& waiting) {
  directoryLocks_.emplace_back(dosPath);
  if (int error = ruleError(lockRules_, dosPath)) {
    throwFileError(error, "locking", dosPath, base_.nativePath(dosPath));
  }
  return base_.lockDirectory(dosPath, waiting);
}

void FaultEnv::countReads(std::string pathSuffix) {
  auto count = std::make_shared<ReadCount>();
  count->suffix = std::move(pathSuffix);
  readCounts_.push_back(std::move(count));
}

size_t FaultEnv::readsOf(std::string_view pathSuffix) const {
  size_t reads = 0;
  for (const auto& count : readCounts_) {
    if (count->suffix == pathSuffix) reads += count->reads;
  }
  return reads;
}

void FaultEnv::failChangeDirectory(std::string pathSuffix, int dosError) {
  changeDirectoryRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::changeDirectory(std::string_view dosPath) {
  for (const PathRule& rule : changeDirectoryRules_) {
    if (endsWithPath(dosPath, rule.suffix)) {
      throwFileError(rule.dosError, "changing directory to", dosPath,
                     base_.nativePath(dosPath));
    }
  }
  base_.changeDirectory(dosPath);
}

void FaultEnv::deleteFile(std::string_view dosPath) {
  for (const PathRule& rule : deleteRules_) {
    if (endsWithPath(dosPath, rule.suffix)) {
      throwFileError(rule.dosError, "deleting", dosPath,
                     base_.nativePath(dosPath));
    }
  }
  base_.deleteFile(dosPath);
}

void FaultEnv::emptyCurrentDirectory(const std::vector<FileIdentity>& spare) {
  if (emptyingError_ != 0) {
    throwFileError(emptyingError_, "deleting", ".", base_.nativePath("."));
  }
  base_.emptyCurrentDirectory(spare);
}

namespace {

class FaultHeldDirectory : public HeldDirectory {
 public:
  FaultHeldDirectory(std::unique_ptr<HeldDirectory> base, Env& env,
                     const int& emptyingError)
      : base_(std::move(base)), env_(env), emptyingError_(emptyingError) {}

  std::vector<std::string> listAsStored() override {
    return base_->listAsStored();
  }
  std::vector<std::string> removeLinksAndSpecialFiles() override {
    return base_->removeLinksAndSpecialFiles();
  }
  std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                        size_t headBytes) override {
    return base_->surveyFiles(relative, headBytes);
  }
  void empty(const std::vector<FileIdentity>& spare) override {
    if (emptyingError_ != 0) {
      throwFileError(emptyingError_, "deleting", ".", env_.nativePath("."));
    }
    base_->empty(spare);
  }

 private:
  std::unique_ptr<HeldDirectory> base_;
  Env& env_;
  const int& emptyingError_;  // the FaultEnv's, as it is at each call
};

}  // namespace

std::unique_ptr<HeldDirectory> FaultEnv::holdCurrentDirectory(
    std::string_view dosName) {
  return std::make_unique<FaultHeldDirectory>(
      base_.holdCurrentDirectory(dosName), base_, emptyingError_);
}

std::string FaultEnv::getVariable(std::string_view name) {
  for (auto it = variables_.rbegin(); it != variables_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return base_.getVariable(name);
}

ProgramResult FaultEnv::startProgram(const ProgramStart& start) {
  starts_.push_back(start);
  for (const auto& [suffix, result] : programResults_) {
    if (endsWithPath(start.program, suffix)) return result;
  }
  return base_.startProgram(start);
}

bool FaultEnv::prepareConfinement(std::string_view dosDirectory,
                                  std::string* why) {
  if (noConfinement_) {
    *why = *noConfinement_;
    return false;
  }
  return base_.prepareConfinement(dosDirectory, why);
}

}  // namespace pellax::testing
