/*
 * Puts failures, canned answers and records in front of a wrapped environment. Setters append
 * rules to lists; each operation matches its path against them by suffix and then throws, answers
 * from the rule or forwards to target(). File rules are looked up once, in openFile, and travel
 * with the returned FaultFile, while byte, write and read counters are held by shared_ptr so that
 * every file opened under a rule advances the same count. Sockets, walks and held directories get
 * wrappers of their own. Scripted sockets and held directories keep references into the FaultEnv,
 * so they must not outlive it.
 */
#include "testing/fault_env.h"

#include "base/case_fold.h"
#include "dos/dos_error.h"
#include "dos/file_error.h"

namespace pellax::testing {
namespace {

// Applied to both sides of a comparison, so "c:/log.txt" and "C:\LOG.TXT" fold to the same
// characters.
char foldPath(char c) { return c == '/' ? '\\' : foldCase(c); }

// The rules that a file opened through a FaultEnv follows.
struct FileRules {
  // The pointers share state with the FaultEnv's lists and with other open files; the plain error
  // numbers below are copies taken at open, with 0 meaning no failure.
  std::shared_ptr<FaultEnv::WriteRule> write;
  std::shared_ptr<FaultEnv::NthWriteRule> nthWrite;
  int readError = 0;
  int lockError = 0;
  int syncError = 0;
  int truncateError = 0;
  std::shared_ptr<FaultEnv::ReadCount> readCount;

  // Decides whether openFile wraps the file at all, so a rule field left out of this test would
  // have no effect when it is the only one that matches.
  bool any() const {
    return write || nthWrite || readError != 0 || lockError != 0 ||
           syncError != 0 || truncateError != 0 || readCount;
  }
};

// A File that forwards to the real one and fails as the rules say.
class FaultFile : public FileWrapper {
 public:
  FaultFile(std::unique_ptr<File> base, Env& env, FileRules rules)
      : FileWrapper(std::move(base)), env_(env), rules_(std::move(rules)) {}

  size_t read(char* buf, size_t n) override {
    // Counted before the failure check, so a read that a rule makes fail still shows in readsOf.
    countRead();
    if (rules_.readError != 0) fail(rules_.readError, "reading");
    return target().read(buf, n);
  }
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    countRead();
    if (rules_.readError != 0) fail(rules_.readError, "reading");
    target().readRecord(offset, buf, n);
  }
  void write(const char* data, size_t n) override {
    int error = 0;
    size_t allowed = allow(n, &error);
    // The allowed bytes go in before the error is thrown, which leaves the file holding a partial
    // write, as a disk that fills midway does.
    target().write(data, allowed);
    if (error != 0) fail(error, "writing");
  }
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    int error = 0;
    size_t allowed = allow(n, &error);
    target().writeAt(offset, data, allowed);
    if (error != 0) fail(error, "writing");
  }
  // A full disk still lets a file shrink; only growing it fails.
  void truncate(uint64_t size) override {
    if (rules_.truncateError != 0) fail(rules_.truncateError, "writing");
    const auto& rule = rules_.write;
    // Shrinking does not lower written. With a limit of 100 already used up, cutting a 100-byte
    // file to 50 works, yet the next one-byte write still fails.
    if (rule && rule->written >= rule->limit && size > target().size()) {
      fail(rule->dosError, "writing");
    }
    target().truncate(size);
  }
  void lockWhole(LockMode mode, const LockWait& wait) override {
    // Thrown before the real lock is tried, so the wait callbacks are not used and no lock is left
    // held.
    if (rules_.lockError != 0) fail(rules_.lockError, "locking");
    target().lockWhole(mode, wait);
  }
  void syncData() override {
    if (rules_.syncError != 0) fail(rules_.syncError, "writing");
    target().syncData();
  }

 private:
  void countRead() {
    if (rules_.readCount) ++rules_.readCount->reads;
  }

  // How many of n bytes a write may put into the file, counted; *error
  // is what the write then fails with (0: it does not). The nth write of
  // its rule gets half; a byte limit cuts at the limit.
  size_t allow(size_t n, int* error) {
    // The two rules are applied in turn and the smaller allowance stands. For a 10-byte write that
    // is the nth, half gives 5; if the byte limit has room for only 2, then 2 bytes go in and the
    // limit's error replaces the nth rule's.
    size_t allowed = n;
    // The counter advances on each write that reaches here, so only one write can equal nth. Half
    // is rounded down: 7 bytes give 3, and 1 byte gives none.
    if (const auto& nth = rules_.nthWrite; nth && ++nth->writes == nth->nth) {
      allowed = n / 2;
      *error = nth->dosError;
    }
    if (const auto& rule = rules_.write) {
      // Comparing before subtracting keeps the unsigned difference from wrapping round to a huge
      // room.
      uint64_t room =
          rule->written >= rule->limit ? 0 : rule->limit - rule->written;
      // Strictly less, so a write that ends exactly at the limit succeeds: with limit 100 and 90
      // written, 10 bytes pass and the next single byte fails. An empty write passes even at the
      // limit.
      if (room < allowed) {
        allowed = static_cast<size_t>(room);
        *error = rule->dosError;
      }
      // Only the bytes let through are counted, so written never goes past limit. Overwriting old
      // data through writeAt counts like appending.
      rule->written += allowed;
    }
    return allowed;
  }

  [[noreturn]] void fail(int dosError, std::string_view operation) {
    throwFileError(dosError, operation, dosPath(), env_.nativePath(dosPath()));
  }

  Env& env_;
  FileRules rules_;
};

// A peer that answers from a script and writes down what it is sent.
class ScriptedSocket : public LocalSocket {
 public:
  // The script is a copy, so each connection starts at its first reply, but the transcript is the
  // FaultEnv's own string, to which all scripted peers append.
  ScriptedSocket(FaultEnv::SocketScript script, std::string& transcript)
      : script_(std::move(script)), transcript_(transcript) {}

  bool send(std::string_view data, const PassableFile* passed) override {
    if (!failure_.empty()) return false;
    // With sendsBeforeClose at 2, the first two sends see 0 and 1 and pass; the third sees 2 and
    // fails. Nothing of a failed send enters the transcript.
    if (sends_++ >= script_.sendsBeforeClose) {
      failure_ = "the other side closed the connection";
      sendFailed_ = true;
      return false;
    }
    transcript_ += data;
    if (passed != nullptr) transcript_ += "<" + passed->shownAs() + ">";
    return true;
  }

  // As a real socket: after a failed send, the replies are still read.
  Received receive(std::string* received) override {
    // Only a failure that came from receive itself stops further receives, and those later calls
    // are not written to the transcript.
    if (!failure_.empty() && !sendFailed_) return Received::kFailed;
    transcript_ += "<receive>";
    // Each call appends one whole reply to the caller's string and does not clear what is already
    // there.
    if (next_ < script_.replies.size()) {
      *received += script_.replies[next_++];
      return Received::kData;
    }
    // Without an endFailure the state does not change, so every later receive gives kClosed again
    // and adds another "<receive>".
    if (script_.endFailure.empty()) return Received::kClosed;
    failure_ = script_.endFailure;
    // A failed send may have set this. Clearing it makes the new failure final, so the next
    // receive stops at the check at the top.
    sendFailed_ = false;
    return Received::kFailed;
  }

  const std::string& failure() const override { return failure_; }

 private:
  FaultEnv::SocketScript script_;
  std::string& transcript_;
  size_t sends_ = 0;
  size_t next_ = 0;
  std::string failure_;
  bool sendFailed_ = false;
};

// The real walk, cut short after a number of files.
class FailingWalk : public RegularFileWalk {
 public:
  FailingWalk(std::unique_ptr<RegularFileWalk> base, size_t files,
              std::string reason)
      : base_(std::move(base)), left_(files), reason_(std::move(reason)) {}

  std::unique_ptr<PassableFile> next() override {
    // With left_ starting at 2, two calls go to the real walk and the third fails. This holds even
    // if the real walk had just two files: the call that would have found its end fails instead.
    if (left_ == 0) {
      failure_ = reason_;
      return nullptr;
    }
    --left_;
    return base_->next();
  }
  // Falls back to the real walk's failure, so an error it meets before the cut is still reported.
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
  // Going through the whole list lets a later rule replace an earlier one, and a later rule with
  // error 0 lifts it.
  int error = 0;
  for (const FaultEnv::PathRule& rule : rules) {
    if (FaultEnv::endsWithPath(path, rule.suffix)) error = rule.dosError;
  }
  return error;
}

}  // namespace

// Local paths and "ADDRESS:PORT" names share this list, and the first entry that matches is used,
// so a second script for the same peer has no effect.
void FaultEnv::scriptSocket(std::string pathSuffix, SocketScript script) {
  socketScripts_.emplace_back(std::move(pathSuffix), std::move(script));
}

void FaultEnv::failWalkAfter(size_t files, std::string reason) {
  walkFailure_.emplace(files, std::move(reason));
}

std::unique_ptr<RegularFileWalk> FaultEnv::walkRegularFiles(
    std::string_view dosDirectory) {
  std::unique_ptr<RegularFileWalk> walk =
      target()->walkRegularFiles(dosDirectory);
  if (!walkFailure_) return walk;
  return std::make_unique<FailingWalk>(std::move(walk), walkFailure_->first,
                                       walkFailure_->second);
}

std::unique_ptr<LocalSocket> FaultEnv::connectLocalSocket(
    std::string_view dosPath, unsigned timeoutSeconds, std::string* failure) {
  // Recorded before any script is looked at, so refused and failed connections are listed too.
  timeouts_.push_back(timeoutSeconds);
  for (const auto& [suffix, script] : socketScripts_) {
    if (!endsWithPath(dosPath, suffix)) continue;
    if (script.connectError != 0) {
      throwFileError(script.connectError, "connecting to", dosPath,
                     target()->nativePath(dosPath));
    }
    if (!script.connectFailure.empty()) {
      *failure = script.connectFailure;
      return nullptr;
    }
    return std::make_unique<ScriptedSocket>(script, transcript_);
  }
  return target()->connectLocalSocket(dosPath, timeoutSeconds, failure);
}

std::unique_ptr<LocalSocket> FaultEnv::connectTcp(const std::string& address,
                                                  uint16_t port,
                                                  unsigned timeoutSeconds,
                                                  std::string* failure) {
  timeouts_.push_back(timeoutSeconds);
  const std::string name = address + ":" + std::to_string(port);
  for (const auto& [server, script] : socketScripts_) {
    if (server != name) continue;
    if (!script.connectFailure.empty()) {
      *failure = script.connectFailure;
      return nullptr;
    }
    // Marks which server the following bytes went to. Connections refused by connectFailure leave
    // no mark.
    transcript_ += "<" + name + ">";
    return std::make_unique<ScriptedSocket>(script, transcript_);
  }
  return target()->connectTcp(address, port, timeoutSeconds, failure);
}

bool FaultEnv::endsWithPath(std::string_view path, std::string_view suffix) {
  // Must come first, since the subtraction below would wrap for a suffix longer than the path.
  if (suffix.size() > path.size()) return false;
  std::string_view tail = path.substr(path.size() - suffix.size());
  // Compares characters, not whole path parts: "LOG.TXT" also matches "CATALOG.TXT", while
  // "\LOG.TXT" does not. An empty suffix matches every path.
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
  // Checked before the real open, so a failed create neither makes nor empties a file. The first
  // matching rule throws.
  for (const PathRule& rule : openRules_) {
    if (endsWithPath(dosPath, rule.suffix)) {
      throwFileError(rule.dosError,
                     mode == OpenMode::kCreate || mode == OpenMode::kCreateNew
                         ? "creating"
                         : "opening",
                     dosPath, target()->nativePath(dosPath));
    }
  }
  std::unique_ptr<File> file = target()->openFile(dosPath, mode);
  FileRules rules;
  // The last matching rule wins, and the file's bytes count against that one alone, even if
  // several suffixes match.
  for (const auto& rule : writeRules_) {
    if (endsWithPath(dosPath, rule->suffix)) rules.write = rule;
  }
  for (const auto& rule : nthWriteRules_) {
    if (endsWithPath(dosPath, rule->suffix)) rules.nthWrite = rule;
  }
  rules.readError = ruleError(readRules_, dosPath);
  rules.lockError = ruleError(lockRules_, dosPath);
  rules.syncError = ruleError(syncRules_, dosPath);
  for (const TruncateRule& rule : truncateRules_) {
    if (rule.mode == mode && endsWithPath(dosPath, rule.suffix)) {
      rules.truncateError = rule.dosError;
    }
  }
  for (const auto& count : readCounts_) {
    if (endsWithPath(dosPath, count->suffix)) rules.readCount = count;
  }
  // Files that match nothing are returned unwrapped. Rules added later do not reach a file that is
  // already open, so a test sets them before the open.
  if (!rules.any()) return file;
  return std::make_unique<FaultFile>(std::move(file), *this, std::move(rules));
}

void FaultEnv::failWrite(std::string pathSuffix, int nth, int dosError) {
  auto rule = std::make_shared<NthWriteRule>();
  rule->suffix = std::move(pathSuffix);
  rule->nth = nth;
  rule->dosError = dosError;
  nthWriteRules_.push_back(std::move(rule));
}

void FaultEnv::failTruncate(std::string pathSuffix, OpenMode mode,
                            int dosError) {
  truncateRules_.push_back({std::move(pathSuffix), mode, dosError});
}

void FaultEnv::failLock(std::string pathSuffix, int dosError) {
  lockRules_.push_back({std::move(pathSuffix), dosError});
}

void FaultEnv::failSync(std::string pathSuffix, int dosError) {
  syncRules_.push_back({std::move(pathSuffix), dosError});
}

std::unique_ptr<Lock> FaultEnv::lockDirectory(
    std::string_view dosPath, const std::function<void()>& waiting) {
  // Noted before the rules are tried, so failed attempts are listed as well.
  directoryLocks_.emplace_back(dosPath);
  if (int error = ruleError(lockRules_, dosPath)) {
    throwFileError(error, "locking", dosPath, target()->nativePath(dosPath));
  }
  return target()->lockDirectory(dosPath, waiting);
}

void FaultEnv::countReads(std::string pathSuffix) {
  auto count = std::make_shared<ReadCount>();
  count->suffix = std::move(pathSuffix);
  readCounts_.push_back(std::move(count));
}

size_t FaultEnv::readsOf(std::string_view pathSuffix) const {
  size_t reads = 0;
  for (const auto& count : readCounts_) {
    // The suffix must be the same text that countReads was given, case and slashes included.
    // Counting one suffix twice adds a second counter that later opens use; the sum covers both,
    // and no read is counted twice because a file holds one counter.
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
                     target()->nativePath(dosPath));
    }
  }
  target()->changeDirectory(dosPath);
}

void FaultEnv::deleteFile(std::string_view dosPath) {
  for (const PathRule& rule : deleteRules_) {
    if (endsWithPath(dosPath, rule.suffix)) {
      throwFileError(rule.dosError, "deleting", dosPath,
                     target()->nativePath(dosPath));
    }
  }
  target()->deleteFile(dosPath);
}

void FaultEnv::emptyCurrentDirectory(const std::vector<FileIdentity>& spare) {
  if (emptyingError_ != 0) {
    throwFileError(emptyingError_, "deleting", ".", target()->nativePath("."));
  }
  target()->emptyCurrentDirectory(spare);
}

namespace {

// Forwards to the real held directory except in empty(). The error is held by reference, so
// failEmptying takes effect on a directory that is already held, unlike the file rules, which are
// fixed at open.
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
                                        size_t headBytes,
                                        uint64_t* entries) override {
    return base_->surveyFiles(relative, headBytes, entries);
  }
  void empty(const std::vector<FileIdentity>& spare) override {
    if (emptyingError_ != 0) {
      throwFileError(emptyingError_, "deleting", ".", env_.nativePath("."));
    }
    base_->empty(spare);
  }
  std::string anyEntry() override { return base_->anyEntry(); }
  std::string nativePath() override { return base_->nativePath(); }

 private:
  std::unique_ptr<HeldDirectory> base_;
  Env& env_;
  const int& emptyingError_;  // the FaultEnv's, as it is at each call
};

}  // namespace

std::unique_ptr<HeldDirectory> FaultEnv::holdCurrentDirectory(
    std::string_view dosName) {
  return std::make_unique<FaultHeldDirectory>(
      target()->holdCurrentDirectory(dosName), *target(), emptyingError_);
}

std::string FaultEnv::getVariable(std::string_view name) {
  // Searched from the newest, so setting a name again replaces its value. Names are compared
  // exactly, case included.
  for (auto it = variables_.rbegin(); it != variables_.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return target()->getVariable(name);
}

ProgramResult FaultEnv::startProgram(const ProgramStart& start) {
  // Recorded first, so starts answered by a rule are listed too. The first matching result is
  // given, and given again for every later start of that program.
  starts_.push_back(start);
  for (const auto& [suffix, result] : programResults_) {
    if (endsWithPath(start.program, suffix)) return result;
  }
  return target()->startProgram(start);
}

Confinement FaultEnv::prepareConfinement(std::string_view dosDirectory,
                                         std::string* why) {
  // The real preparation runs first because its effects are wanted even when no confinement is
  // reported. A refusal passes through with its own reason; any other outcome becomes kUnconfined
  // with the reason set by the test.
  Confinement below = target()->prepareConfinement(dosDirectory, why);
  if (noConfinement_ && below != Confinement::kRefused) {
    *why = *noConfinement_;
    return Confinement::kUnconfined;
  }
  return below;
}

}  // namespace pellax::testing
