#include "run/parallel_walk.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "filebase/description_import.h"
#include "os/interrupts.h"
#include "os/worker_process.h"
#include "run/area_walk.h"
#include "run/nested_unpack.h"
#include "run/process_file.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"
#include "run/worker_watch.h"

namespace pellax {

namespace {

// A worker's word that its work directory is taken; no file is handed out
// before every worker has said it, so a directory refused ends the run before
// any file is worked.
constexpr std::string_view kReady = "R";
// A worker's word that the file in hand passed its test ("T index").
constexpr std::string_view kTested = "T";

// A worker's word on one file: done with its verdict and counts, or a RunEnd.
struct WorkerReport {
  bool ended = false;  // a RunEnd, not a verdict
  size_t index = 0;
  FileVerdict verdict;
  RunTally counts;
  int exitCode = 0;
  std::string reason;  // RunEnd::reason() of an end
};

std::string encodeDone(size_t index, const FileVerdict& verdict,
                       const RunTally& t) {
  std::ostringstream out;
  out << "D " << index << ' ' << static_cast<int>(verdict.verdict) << ' '
      << verdict.word << ' ' << t.worked << ' ' << t.passed << ' ' << t.untested
      << ' ' << t.damaged << ' ' << t.infected << ' ' << t.notScanned << ' '
      << t.imported << ' ' << t.commented;
  return out.str();
}

// onFile: the index of the file in hand plus one, 0 for none (the worker's
// own start-up); worked: 1 when processFile had taken the file up.
std::string encodeEnded(size_t onFile, int worked, int exitCode,
                        const std::string& reason) {
  return "E " + std::to_string(onFile) + ' ' + std::to_string(worked) + ' ' +
         std::to_string(exitCode) + '\n' + reason;
}

std::optional<WorkerReport> decode(const std::string& message) {
  std::istringstream in(message);
  char kind = 0;
  WorkerReport r;
  in >> kind >> r.index;
  if (kind == 'E') {
    r.ended = true;
    in >> r.counts.worked >> r.exitCode;
    size_t line = message.find('\n');
    if (line != std::string::npos) r.reason = message.substr(line + 1);
    return in ? std::optional(r) : std::nullopt;
  }
  int verdict = 0;
  RunTally& t = r.counts;
  in >> verdict >> r.verdict.word >> t.worked >> t.passed >> t.untested >>
      t.damaged >> t.infected >> t.notScanned >> t.imported >> t.commented;
  r.verdict.verdict = static_cast<Verdict>(verdict);
  return in ? std::optional(r) : std::nullopt;
}

void addCounts(RunTally& tally, const RunTally& counts) {
  tally.worked += counts.worked;
  tally.passed += counts.passed;
  tally.untested += counts.untested;
  tally.damaged += counts.damaged;
  tally.infected += counts.infected;
  tally.notScanned += counts.notScanned;
  tally.imported += counts.imported;
  tally.commented += counts.commented;
}

// In worker k (from 2): the session's work directory becomes the worker's
// own: made when nothing stands under its name, entered without following a
// link, locked, held, admitted (made now, or recorded as used) and emptied;
// only then are unpackers confined to it, by the path it was held at.
void enterWorkerDirectory(Session& session, const std::string& directory,
                          int k) {
  Env& env = session.env;
  ProgramSettings& settings = session.settings;
  const std::string& old = settings.workDir;
  // The options as WORKDIR's run passes them, whatever the name's length.
  settings.scannerTailExtra =
      static_cast<int>(directory.size()) - static_cast<int>(old.size());
  settings.scannerTail =
      firstChars(directory + settings.scannerTail.substr(std::min(
                                 old.size(), settings.scannerTail.size())),
                 static_cast<size_t>(static_cast<int>(kMaxText) +
                                     settings.scannerTailExtra));
  settings.workDir = directory;
  settings.scannerFirstServer = k - 1;
  // What start-up holds stays PELLAX's: released unseen, never unlocked.
  (void)session.workDirectoryLock.release();
  (void)session.workDirectory.release();
  const std::string settingsPath = settingsFilePath(env);
  const bool made = makeAndEnterWorkerDirectory(env, settings, settingsPath, k);
  std::unique_ptr<Lock> lock = env.lockDirectory(".", [&] {
    env.writeConsole(
        "PELLAX: waiting for another run to finish with the work directory " +
        directory + " [" + env.nativePath(directory) + "]");
  });
  std::unique_ptr<HeldDirectory> held = env.holdCurrentDirectory(directory);
  // Only a directory made now or recorded as used is emptied, and one
  // refused keeps what it holds (the worker empties only under its lock).
  admitWorkerDirectory(env, settings, settingsPath, *held, made, k);
  std::string why;
  Confinement confinement = env.prepareConfinement(held->nativePath(), &why);
  if (confinement == Confinement::kRefused) {
    throw RunEnd(kExitBadSettings,
                 "the work directory " + directory + ": " + why);
  }
  if (confinement == Confinement::kUnconfined && settings.confineRequired) {
    throw RunEnd(kExitBadSettings,
                 "CONFINE REQUIRED, but unpackers cannot be confined "
                 "to the work directory " +
                     directory + " (" + why + ")");
  }
  session.workDirectoryLock = std::move(lock);
  session.workDirectory = std::move(held);
  session.nativeWorkDir = env.nativePath(directory);
  emptyWorkDirectory(session);
}

// The report line of the file a RunEnd (or a fault) ended the worker in, as
// a serial walk writes it.
void reportFileUnderWay(Session& session, int exitCode) {
  try {
    reportFile(session, exitCode == kExitInterrupted ? "interrupted" : "error",
               exitCode);
  } catch (const std::exception&) {
    // The run ends with its own failure; the report's is second.
  }
}

// The body of worker k: once its work directory is taken, says so ("R");
// then takes file indices from PELLAX until it closes the socket, works each,
// says when one has passed its test ("T") and sends back its verdict, or the
// RunEnd that ended it. restarted: a worker started in the place of one that
// was killed, which first empties what that one left in WORKDIR (worker k
// from 2 empties its own directory when it takes it). Gives the worker's exit
// code.
int workerBody(Session& session, int k, bool restarted,
               const std::vector<std::string>& names,
               const FileAreaRecord& record, bool listedArea, int socket) {
  size_t onFile = 0;  // the file in hand, plus one
  session.log.leaveHeaderToOthers();
  try {
    if (k > 1) {
      enterWorkerDirectory(
          session, session.workerDirectories[static_cast<size_t>(k) - 2], k);
    } else if (restarted) {
      emptyWorkDirectory(session);
    }
    if (!sendMessage(socket, kReady)) return 1;
    const RunTally fresh = [&] {
      RunTally t;
      t.areaRun = session.tally.areaRun;
      return t;
    }();
    session.fileTested = [&] {
      sendMessage(socket,
                  std::string(kTested) + " " + std::to_string(onFile - 1));
    };
    while (std::optional<std::string> message = receiveMessage(socket)) {
      size_t index = std::stoul(*message);
      onFile = index + 1;
      session.tally = fresh;
      FileVerdict verdict =
          processFile(session, names[index], record, listedArea);
      if (!sendMessage(socket, encodeDone(index, verdict, session.tally))) {
        break;
      }
      onFile = 0;
    }
    return 0;
  } catch (const RunEnd& end) {
    reportFileUnderWay(session, end.exitCode());
    sendMessage(socket, encodeEnded(onFile, session.tally.worked,
                                    end.exitCode(), end.reason()));
  } catch (const std::exception& failure) {
    reportFileUnderWay(session, kErrDeviceFault);
    sendMessage(socket,
                encodeEnded(onFile, session.tally.worked, kErrDeviceFault,
                            internalFailureReason(failure.what()) +
                                "; the file was not judged to the end"));
  }
  // Nothing a file left stays behind, as the end-of-session handler does
  // for WORKDIR.
  try {
    if (session.workDirectoryLock &&
        session.env.isCurrentDirectory(session.settings.workDir)) {
      emptyWorkDirectory(session);
    }
  } catch (const std::exception&) {
  }
  return 1;
}

// How a worker was lost with a file in hand.
enum class Loss {
  kFileTimeout,  // past FILETIMEOUT and the grace: the file fails (120)
  kHung,         // past its bound after the test: an error (162)
  kDied,         // ended without a word: an error (162)
  kInterrupted,  // did not end within the grace of an interrupt (255)
};

// "ended by signal 9", "ended with exit code 3".
std::string howItEnded(int code) {
  return code >= 128 ? "ended by signal " + std::to_string(code - 128)
                     : "ended with exit code " + std::to_string(code);
}

// One worker (k, from 1) and the file it works; -1 while it has none.
struct Slot {
  int k = 0;
  WorkerProcess process;
  long current = -1;
  bool ready = false;  // its work directory is taken
  FileWatch watch;
};

class Dispatcher {
 public:
  Dispatcher(Session& session, const std::vector<std::string>& names,
             const FileAreaRecord& record, bool listedArea, bool goOn)
      : session_(session),
        names_(names),
        record_(record),
        listedArea_(listedArea),
        goOn_(goOn),
        progress_(session.tally.areaRun && session.env.consoleIsTerminal()),
        jobs_(std::min(static_cast<size_t>(session.jobs), names.size())) {
    bounds_.fileTimeoutSeconds = session.settings.bounds.fileTimeoutSeconds;
    bounds_.timeoutSeconds = session.settings.timeoutSeconds;
    bounds_.tested =
        session.outcome.scanned && !hasSwitch(session.commandLine, "NOSCAN");
    // Stable addresses: the loop keeps pointers to the slots.
    slots_.reserve(jobs_);
  }

  bool run() {
    startNext();
    while (anyAlive()) {
      std::vector<int> sockets;
      std::vector<Slot*> of;
      std::vector<const FileWatch*> watches;
      for (Slot& slot : slots_) {
        if (slot.process.pid > 0) {
          sockets.push_back(slot.process.socket);
          of.push_back(&slot);
          watches.push_back(&slot.watch);
        }
      }
      const int wait = waitMilliseconds(watches, now());
      for (size_t i : waitForMessages(sockets, !interrupted_, wait)) {
        receiveFrom(*of[i]);
      }
      if (!interrupted_ && recordedInterrupt() != 0) passOnInterrupt();
      giveUpOnOverdue();
    }
    return finish();
  }

 private:
  int64_t now() const { return session_.env.monotonicMilliseconds(); }

  std::vector<pid_t> livePids() const {
    std::vector<pid_t> pids;
    for (const Slot& slot : slots_) {
      if (slot.process.pid > 0) pids.push_back(slot.process.pid);
    }
    return pids;
  }

  // The workers start one at a time, each once the one before has taken
  // its directory: no worker ever waits for another's lock on PELLAX.WRK,
  // so a wait said on the console is always for another process.
  void startNext() {
    if (!stopNew_ && slots_.size() < jobs_) {
      slots_.emplace_back();
      slots_.back().k = static_cast<int>(slots_.size());
      if (startWorkerIn(slots_.back(), false)) return;
      slots_.pop_back();
      if (slots_.empty()) {
        endOnce(kErrDeviceFault,
                "error " + std::to_string(kErrDeviceFault) +
                    " (no worker process could be started)",
                0);
        return;
      }
      stopStarting_ = true;
    }
    handOutOnceReady();
  }

  bool startWorkerIn(Slot& slot, bool restarted) {
    std::vector<int> others;
    for (const Slot& other : slots_) {
      if (&other != &slot && other.process.socket >= 0) {
        others.push_back(other.process.socket);
      }
    }
    const int k = slot.k;
    WorkerProcess process = startWorker(
        [&](int socket) {
          return workerBody(session_, k, restarted, names_, record_,
                            listedArea_, socket);
        },
        others);
    if (process.pid < 0) return false;
    slot.process = process;
    slot.current = -1;
    slot.ready = false;
    slot.watch.done();
    return true;
  }

  // Gives the slot the next file, or tells it there is none.
  void handOut(Slot& slot) {
    if (stopNew_ || next_ >= names_.size()) {
      endWorkerInput(slot.process);
      return;
    }
    if (progress_) {
      session_.env.writeProgress(
          "PELLAX: area " + std::to_string(session_.runMode.currentArea) +
          ", " + std::to_string(next_ + 1) + " of " +
          std::to_string(names_.size()) + ": " + names_[next_] + " (" +
          printable(record_.areaPath()) + ")");
    }
    slot.current = static_cast<long>(next_);
    handedOutMs_[next_] = now();
    slot.watch.handedOut(bounds_, handedOutMs_[next_]);
    if (!sendMessage(slot.process.socket, std::to_string(next_))) {
      // The worker is gone: its end, read next, names the file.
      endWorkerInput(slot.process);
      ++next_;
      return;
    }
    ++next_;
  }

  // Once every worker is started and ready: the first files, one each.
  void handOutOnceReady() {
    if (handingOut_) return;
    if (!stopNew_ && !stopStarting_ && slots_.size() < jobs_) return;
    for (const Slot& slot : slots_) {
      if (slot.process.pid > 0 && !slot.ready) return;
    }
    handingOut_ = true;
    for (Slot& slot : slots_) {
      if (slot.process.pid > 0 && slot.current < 0) handOut(slot);
    }
  }

  void stopHandingOut() {
    if (stopNew_) return;
    stopNew_ = true;
    for (Slot& slot : slots_) {
      if (slot.current < 0) endWorkerInput(slot.process);
    }
  }

  void passOnInterrupt() {
    interrupted_ = true;
    stopHandingOut();
    const int64_t at = now();
    for (Slot& slot : slots_) {
      interruptWorker(slot.process);
      slot.watch.interrupted(at);
    }
  }

  // onFile: the file the end came with, plus one; 0 for none. why: what
  // the summary says of that file; "" for the reason's own words.
  void endOnce(int exitCode, const std::string& reason, size_t onFile,
               const std::string& why = "") {
    if (end_) return;
    end_ = RunEnd(exitCode, reason);
    endOnFile_ = onFile;
    endWhy_ = why;
  }

  void receiveFrom(Slot& slot) {
    std::optional<std::string> message =
        slot.process.socket >= 0 ? receiveMessage(slot.process.socket)
                                 : std::nullopt;
    if (message && *message == kReady) {
      slot.ready = true;
      if (handingOut_) {
        handOut(slot);  // one started in a killed one's place
      } else {
        startNext();
      }
      return;
    }
    if (message && message->starts_with(kTested)) {
      if (slot.current >= 0) slot.watch.tested(bounds_, now());
      return;
    }
    std::optional<WorkerReport> report;
    if (message) report = decode(*message);
    if (!report) {
      workerGone(slot);
      return;
    }
    slot.current = -1;
    slot.watch.done();
    if (report->ended) {
      // A file the worker had taken up counts as worked, as in a serial run.
      session_.tally.worked += report->counts.worked;
      endOnce(report->exitCode, report->reason, report->index);
      stopHandingOut();
      endWorkerInput(slot.process);
      return;
    }
    ++done_;
    addCounts(session_.tally, report->counts);
    if (report->counts.passed + report->counts.untested > 0) {
      session_.log.countRecordLineWrittenElsewhere();
    }
    countFailure(report->index, report->verdict.verdict);
    handOut(slot);
  }

  // A verdict that fails a file decides how the walk ends.
  void countFailure(size_t index, Verdict verdict) {
    if (verdict == Verdict::kClean || verdict == Verdict::kUntested) return;
    if (!failedIndex_ || index < *failedIndex_) {
      failedIndex_ = index;
      failedVerdict_ = verdict;
    }
    worst_ = graver(worst_, verdict);
    if (!goOn_) stopHandingOut();
  }

  // The worker's socket closed without a word: it ended. One that went with
  // a file in hand leaves that file named, and no file is handed out after
  // it; one that went with no file ends the walk too unless it had been
  // told there is no more (or the run was interrupted).
  void workerGone(Slot& slot) {
    closeWorkerSocket(slot.process);
    const bool toldToEnd = slot.process.inputEnded;
    const int code = reapWorker(slot.process);
    killProgramsOfGoneWorkers(livePids());
    if (slot.current >= 0) {
      lost(slot, interrupted_ ? Loss::kInterrupted : Loss::kDied, code);
    } else if (code != 0 && !toldToEnd && !interrupted_) {
      endOnce(kErrDeviceFault,
              "error " + std::to_string(kErrDeviceFault) + " (worker " +
                  std::to_string(slot.k) + " " + howItEnded(code) + ")",
              0);
      stopHandingOut();
    }
    slot.watch.done();
    handOutOnceReady();
  }

  // Kills every worker whose file is past its deadline.
  void giveUpOnOverdue() {
    const int64_t at = now();
    for (Slot& slot : slots_) {
      if (slot.process.pid <= 0 || !slot.watch.overdue(at)) continue;
      // A word it sent just in time (its verdict, its end) counts first.
      while (slot.process.socket >= 0 && slot.watch.overdue(at) &&
             !waitForMessages({slot.process.socket}, false, 0).empty()) {
        receiveFrom(slot);
      }
      if (slot.process.pid <= 0 || !slot.watch.overdue(at)) continue;
      const WatchPhase phase = slot.watch.phase();
      std::vector<pid_t> spared;
      for (const Slot& other : slots_) {
        if (&other != &slot && other.process.pid > 0) {
          spared.push_back(other.process.pid);
        }
      }
      const int code = killWorker(slot.process, spared);
      lost(slot,
           phase == WatchPhase::kTest          ? Loss::kFileTimeout
           : phase == WatchPhase::kInterrupted ? Loss::kInterrupted
                                               : Loss::kHung,
           code);
    }
  }

  // The file of a worker that is gone (killed or dead): named on the console,
  // in the log and in the report as not checked, counted; then the walk goes
  // on or stops as the loss says.
  void lost(Slot& slot, Loss loss, int code) {
    const size_t index = static_cast<size_t>(slot.current);
    slot.current = -1;
    slot.watch.done();
    const std::string& name = names_[index];
    const std::string shown = printable(name);
    ++session_.tally.worked;
    if (loss == Loss::kFileTimeout) {
      // As a serial run fails a file past FILETIMEOUT.
      const std::string seconds =
          std::to_string(bounds_.fileTimeoutSeconds) + " seconds";
      session_.env.writeConsole(
          "PELLAX: " + shown + " is not checked to the end: " +
          std::string(kFileTimeoutBound.word) + " (" + seconds +
          "; the worker working it did not finish, and was ended); it fails "
          "as damaged");
      session_.log.writeUnpackFailureLine(name, kFileTimeoutBound.errorlevel);
      FileVerdict failed;
      failed.verdict = Verdict::kDamaged;
      failed.word = kFileTimeoutBound.errorlevel;
      failed.bound = std::string(kFileTimeoutBound.word);
      session_.env.writeConsole(verdictLine(name, failed));
      reportLost(index, verdictWord(failed.verdict), exitCodeOf(failed.verdict),
                 failed.word);
      ++session_.tally.damaged;
      ++done_;
      countFailure(index, failed.verdict);
      restartOrEnd(slot);
      return;
    }
    if (loss == Loss::kInterrupted) {
      reportLost(index, "interrupted", kExitInterrupted, std::nullopt);
      endOnce(kExitInterrupted, "interrupted", index + 1);
      return;
    }
    const std::string how =
        loss == Loss::kDied ? howItEnded(code)
                            : "did not finish its comment and import within "
                              "three times TIMEOUT, and was ended";
    reportLost(index, "error", kErrDeviceFault, std::nullopt);
    endOnce(kErrDeviceFault,
            "error " + std::to_string(kErrDeviceFault) +
                " (the worker working " + shown + " " + how + "); " + shown +
                " is not checked",
            index + 1, "not checked: the worker working it " + how);
    stopHandingOut();
  }

  // With NOSTOP a worker killed at FILETIMEOUT gets a new one in its place,
  // while there are files to hand out.
  void restartOrEnd(Slot& slot) {
    if (stopNew_ || next_ >= names_.size()) return;
    if (!startWorkerIn(slot, true)) {
      endOnce(kErrDeviceFault,
              "error " + std::to_string(kErrDeviceFault) +
                  " (no worker process could be started in place of worker " +
                  std::to_string(slot.k) + ")",
              0);
      stopHandingOut();
    }
  }

  // The report line of a file whose worker is gone, as a serial run writes
  // one for a file that ended so.
  void reportLost(size_t index, std::string_view verdict, int exitCode,
                  std::optional<uint16_t> unpacker) {
    if (!session_.report.isOpen()) return;
    ReportEntry& entry = session_.fileEntry;
    entry = ReportEntry();
    entry.area = session_.runMode.currentArea;
    entry.name = names_[index];
    entry.path =
        session_.env.nativePath(fullPathOf(record_.areaPath(), names_[index]));
    entry.description = descriptionImportWord(DescriptionImport::kNotAsked);
    entry.unpacker = unpacker;
    session_.fileUnderWay = true;
    session_.fileStartMs = handedOutMs_[index];
    try {
      reportFile(session_, verdict, exitCode);
    } catch (const RunEnd& failure) {
      endOnce(failure.exitCode(), failure.reason(), index + 1);
      stopHandingOut();
    }
  }

  bool anyAlive() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& s) { return s.process.pid > 0; });
  }

  bool finish() {
    RunTally& tally = session_.tally;
    if (failedIndex_) {
      if (tally.firstFailed.empty()) tally.firstFailed = names_[*failedIndex_];
      tally.worst = graver(tally.worst, goOn_ ? worst_ : failedVerdict_);
    }
    // Not checked: every file no worker finished, but the one named.
    const size_t unfinished = names_.size() - done_;
    if (end_) {
      if (endOnFile_ > 0) {
        const std::string& name = names_[endOnFile_ - 1];
        session_.currentFile.logName = name;
        std::string why = end_->reason();
        if (end_->exitCode() == kExitInterrupted) why = "interrupted";
        if (why.empty()) why = "error " + std::to_string(end_->exitCode());
        if (!endWhy_.empty()) why = endWhy_;
        tally.stopReason = stopReason(session_, name, why, unfinished - 1);
      }
      throw *end_;
    }
    if (failedIndex_ && !goOn_) {
      tally.stopReason =
          stopReason(session_, names_[*failedIndex_],
                     failedVerdict_ == Verdict::kNotScanned
                         ? std::string("not scanned")
                         : std::string(verdictWord(failedVerdict_)),
                     unfinished);
    }
    checkInterrupt();
    return goOn_ || !failedIndex_;
  }

  Session& session_;
  const std::vector<std::string>& names_;
  const FileAreaRecord& record_;
  const bool listedArea_;
  const bool goOn_;
  const bool progress_;
  const size_t jobs_;
  WatchBounds bounds_;
  std::vector<Slot> slots_;
  std::vector<int64_t> handedOutMs_ = std::vector<int64_t>(names_.size(), 0);
  size_t next_ = 0;
  size_t done_ = 0;  // the files finished with a verdict
  bool stopNew_ = false;
  bool stopStarting_ = false;  // a worker could not be started
  bool handingOut_ = false;    // every worker was ready
  bool interrupted_ = false;
  std::optional<size_t> failedIndex_;
  Verdict failedVerdict_ = Verdict::kClean;
  Verdict worst_ = Verdict::kClean;
  std::optional<RunEnd> end_;
  size_t endOnFile_ = 0;
  std::string endWhy_;
};

// True for an area run: argument 1 is AREA or a path whose last name is.
bool isAreaForm(std::string_view argument) {
  return upperCased(lastDosComponent(argument)) == "AREA";
}

}  // namespace

std::string workerDirectoryOf(std::string_view workDir, int k) {
  std::string path(workDir);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) {
    path.pop_back();
  }
  size_t sep = lastDosSeparator(path);
  size_t start = sep == std::string::npos ? 0 : sep + 1;
  size_t dot = path.find('.', start);
  if (dot != std::string::npos) path.resize(dot);
  return path + "." + std::to_string(k);
}

void prepareWorkerDirectories(Session& session,
                              const std::string& settingsPath) {
  session.workerDirectories.clear();
  if (session.jobs <= 1 || !isAreaForm(session.commandLine.argument(1))) {
    session.jobs = 1;
    return;
  }
  Env& env = session.env;
  const std::string workDir = env.absolutePath(session.settings.workDir);
  ProgramSettings worker = session.settings;
  for (int k = 2; k <= session.jobs; ++k) {
    worker.workDir = workerDirectoryOf(workDir, k);
    if (upperCased(worker.workDir) == upperCased(workDir)) {
      throw RunEnd(kExitBadSettings,
                   "with JOBS " + std::to_string(session.jobs) + ", worker " +
                       std::to_string(k) + " would work in WORKDIR " +
                       session.settings.workDir +
                       " itself: give WORKDIR a name without a number as its "
                       "extension; nothing was done");
    }
    refuseHostWorkDirectory(env, worker, settingsPath, session.upload);
    refuseForeignWorkerDirectory(env, worker, settingsPath, k);
    session.workerDirectories.push_back(worker.workDir);
  }
}

bool workFilesInParallel(Session& session,
                         const std::vector<std::string>& names,
                         const FileAreaRecord& record, bool listedArea,
                         bool goOn) {
  if (names.empty()) return true;
  Dispatcher dispatcher(session, names, record, listedArea, goOn);
  return dispatcher.run();
}

}  // namespace pellax
