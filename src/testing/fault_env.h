// FaultEnv: an Env for tests that forwards to a wrapped Env (an EnvWrapper:
// every operation it does not change goes through unchanged) and can make
// chosen operations fail the way the real system fails them (RunEnd with a
// DOS error number and the usual console report).
//
//   auto real = pellax::makePosixEnv();
//   pellax::testing::FaultEnv env(*real);
//   env.failWritesAfter("\\LOG.TXT", 100, pellax::kErrDiskFull);
//   env.setLocalTime({.day = 3, .month = 7, .hour = 12});
//   ... code under test uses env ...
//   EXPECT_EQ(env.consoleLines(), (std::vector<std::string>{...}));
//
// Paths are matched by suffix of the DOS path as the code under test wrote
// it, ASCII case ignored, "\" and "/" counted equal. The console is recorded,
// not written. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/env.h"
#include "dos/env_wrapper.h"

namespace pellax::testing {

class FaultEnv : public EnvWrapper {
 public:
  // base must outlive the FaultEnv and the files opened through it.
  explicit FaultEnv(Env& base) : EnvWrapper(&base) {}

  // Writes (write and writeAt) to files whose path ends with pathSuffix fail
  // with dosError once the files have received `bytes` bytes through this
  // Env in all (counted over every open of a matching path): the write that
  // crosses the limit first writes the bytes up to it, then fails, so a disk
  // that fills in the middle of a line is modelled. Once the limit is
  // reached a truncate that would grow the file fails too; shrinking works,
  // as it does on a full disk.
  void failWritesAfter(std::string pathSuffix, uint64_t bytes, int dosError);

  // The nth write (write or writeAt, counted from 1 over every open of a
  // path that ends with pathSuffix) puts the first half of its bytes into
  // the file, then fails with dosError: a disk that fills in the middle of a
  // block. Writes before and after it work.
  void failWrite(std::string pathSuffix, int nth, int dosError);

  // truncate fails with dosError for files opened in mode by a path that
  // ends with pathSuffix (other modes cut as usual): a handle that may not
  // cut the file.
  void failTruncate(std::string pathSuffix, OpenMode mode, int dosError);

  // read and readRecord of files whose path ends with pathSuffix fail.
  void failReads(std::string pathSuffix, int dosError);

  // Counts from now on the read and readRecord calls of files opened by a
  // path that ends with pathSuffix; readsOf gives the count so far (0 for a
  // suffix not counted).
  void countReads(std::string pathSuffix);
  size_t readsOf(std::string_view pathSuffix) const;

  // openFile of a path that ends with pathSuffix fails (any mode).
  void failOpen(std::string pathSuffix, int dosError);

  // deleteFile of a path that ends with pathSuffix fails.
  void failDelete(std::string pathSuffix, int dosError);

  // changeDirectory to a path that ends with pathSuffix fails.
  void failChangeDirectory(std::string pathSuffix, int dosError);

  // emptyCurrentDirectory, and the empty() of a held directory, fail (after
  // doing nothing).
  void failEmptying(int dosError);

  // lockDirectory of a path, and lockWhole of a file whose path, ends with
  // pathSuffix fails (before waiting).
  void failLock(std::string pathSuffix, int dosError);

  // syncData of files whose path ends with pathSuffix fails.
  void failSync(std::string pathSuffix, int dosError);

  // The paths given to lockDirectory, in order (whether locked or failed).
  const std::vector<std::string>& directoryLocks() const {
    return directoryLocks_;
  }

  // startProgram of a program whose path ends with programSuffix is not run:
  // it gives this result instead (started false and a startError, or a word).
  void setProgramResult(std::string programSuffix, ProgramResult result);

  // A scripted peer for connectLocalSocket of a path that ends with
  // pathSuffix, or for connectTcp of "ADDRESS:PORT" when pathSuffix is that
  // whole text ("127.0.0.1:3310", "::1:3310"), in place of a real
  // connection; every connection replays the script from its start.
  struct SocketScript {
    int connectError = 0;        // not 0: connecting is fatal with this number
    std::string connectFailure;  // not empty: connecting fails with this
    std::vector<std::string> replies;  // given by successive receive() calls
    std::string endFailure;  // then receive fails with this; empty: closed
    size_t sendsBeforeClose = SIZE_MAX;  // sends past this many fail
  };
  void scriptSocket(std::string pathSuffix, SocketScript script);

  // The bytes every scripted peer was sent, in order; a passed file shows as
  // "<DOSPATH>" right after the bytes it went with, and every receive as
  // "<receive>".
  const std::string& socketTranscript() const { return transcript_; }

  // The timeout of every connectLocalSocket and connectTcp asked for, in
  // order.
  const std::vector<unsigned>& socketTimeouts() const { return timeouts_; }

  // walkRegularFiles gives a walk that fails with reason after `files`
  // files.
  void failWalkAfter(size_t files, std::string reason);
  // prepareConfinement gives kUnconfined with this reason, as on a kernel
  // without Landlock (what lies below is prepared all the same, so that as
  // root unpackers still get IDs of their own).
  void lackConfinement(std::string why) { noConfinement_ = std::move(why); }

  // Every line given to writeConsole, in order ("" for clearConsole is not
  // recorded; see clearCount).
  const std::vector<std::string>& consoleLines() const { return console_; }
  void clearConsoleLines() { console_.clear(); }
  int clearCount() const { return clears_; }
  // Called with every console line once it is recorded, on the thread that
  // writes it: a test waits for a line (a wait said, a step begun) through
  // it rather than for time.
  void onConsoleLine(std::function<void(std::string_view)> call) {
    onConsole_ = std::move(call);
  }

  // consoleIsTerminal gives this (false unless set).
  void setConsoleTerminal(bool terminal) { terminal_ = terminal; }
  // Every text given to writeProgress while the console is a terminal, in
  // order ("" for the removal of the line).
  const std::vector<std::string>& progressTexts() const { return progress_; }

  // Every program start asked for, in order, whether run or answered.
  const std::vector<ProgramStart>& programStarts() const { return starts_; }

  // localTime gives this from now on instead of the clock.
  void setLocalTime(LocalTime time) { time_ = time; }
  // monotonicMilliseconds gives this from now on instead of the clock: a
  // test moves the time on by setting it again, never by waiting.
  void setMonotonicMilliseconds(int64_t ms) { monotonicMs_ = ms; }

  // getVariable gives this value for name (the real environment otherwise).
  void setVariable(std::string name, std::string value);

  // --- Env: the operations that fail or are recorded as told ---
  std::unique_ptr<File> openFile(std::string_view dosPath,
                                 OpenMode mode) override;
  void deleteFile(std::string_view dosPath) override;
  void changeDirectory(std::string_view dosPath) override;
  std::unique_ptr<Lock> lockDirectory(
      std::string_view dosPath, const std::function<void()>& waiting) override;
  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare) override;
  // The base's held directory, whose empty() fails as failEmptying says.
  std::unique_ptr<HeldDirectory> holdCurrentDirectory(
      std::string_view dosName) override;
  std::string getVariable(std::string_view name) override;
  LocalTime localTime() override {
    return time_ ? *time_ : target()->localTime();
  }
  int64_t monotonicMilliseconds() override {
    return monotonicMs_ ? *monotonicMs_ : target()->monotonicMilliseconds();
  }
  void writeConsole(std::string_view line) override {
    console_.emplace_back(line);
    if (onConsole_) onConsole_(line);
  }
  void clearConsole() override { ++clears_; }
  bool consoleIsTerminal() override { return terminal_; }
  void writeProgress(std::string_view text) override {
    if (terminal_) progress_.emplace_back(text);
  }
  ProgramResult startProgram(const ProgramStart& start) override;
  std::unique_ptr<RegularFileWalk> walkRegularFiles(
      std::string_view dosDirectory) override;
  std::unique_ptr<LocalSocket> connectLocalSocket(
      std::string_view dosPath, unsigned timeoutSeconds,
      std::string* failure) override;
  std::unique_ptr<LocalSocket> connectTcp(const std::string& address,
                                          uint16_t port,
                                          unsigned timeoutSeconds,
                                          std::string* failure) override;
  Confinement prepareConfinement(std::string_view dosDirectory,
                                 std::string* why) override;
  void setProgramTimeout(int seconds) override {
    programTimeout_ = seconds;
    target()->setProgramTimeout(seconds);
  }
  // The last program time-out set through this Env; -1 when none was.
  int programTimeout() const { return programTimeout_; }

  // True when path ends with suffix, ASCII case ignored, "\" equal to "/".
  static bool endsWithPath(std::string_view path, std::string_view suffix);

  // The rule state files share (public only for the file wrapper).
  struct WriteRule {
    std::string suffix;
    uint64_t limit = 0;
    uint64_t written = 0;
    int dosError = 0;
  };
  struct PathRule {
    std::string suffix;
    int dosError = 0;
  };
  struct NthWriteRule {
    std::string suffix;
    int nth = 0;
    int dosError = 0;
    int writes = 0;  // counted so far
  };
  struct TruncateRule {
    std::string suffix;
    OpenMode mode;
    int dosError = 0;
  };
  struct ReadCount {
    std::string suffix;
    size_t reads = 0;
  };

 private:
  std::vector<std::shared_ptr<WriteRule>> writeRules_;
  std::vector<std::shared_ptr<NthWriteRule>> nthWriteRules_;
  std::vector<TruncateRule> truncateRules_;
  std::vector<PathRule> readRules_;
  std::vector<std::shared_ptr<ReadCount>> readCounts_;
  std::vector<PathRule> openRules_;
  std::vector<PathRule> deleteRules_;
  std::vector<PathRule> changeDirectoryRules_;
  int emptyingError_ = 0;
  std::vector<PathRule> lockRules_;
  std::vector<PathRule> syncRules_;
  std::vector<std::string> directoryLocks_;
  std::vector<std::pair<std::string, ProgramResult>> programResults_;
  std::vector<std::pair<std::string, std::string>> variables_;
  std::vector<std::string> console_;
  std::function<void(std::string_view)> onConsole_;
  int clears_ = 0;
  std::vector<ProgramStart> starts_;
  std::optional<LocalTime> time_;
  std::optional<int64_t> monotonicMs_;
  std::vector<std::pair<std::string, SocketScript>> socketScripts_;
  std::string transcript_;
  std::vector<unsigned> timeouts_;
  std::optional<std::pair<size_t, std::string>> walkFailure_;
  std::optional<std::string> noConfinement_;
  int programTimeout_ = -1;
  bool terminal_ = false;
  std::vector<std::string> progress_;
};

}  // namespace pellax::testing
