#include "run/worker_supervision.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "filebase/description_import.h"
#include "run/area_walk.h"
#include "run/nested_unpack.h"
#include "run/worker_messages.h"
#include "run/worker_watch.h"

namespace pellax {

namespace {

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
  std::optional<Workers::Id> id;  // while it is live
  long current = -1;
  bool ready = false;  // its work directory is taken
  FileWatch watch;
};

class Dispatcher {
 public:
  Dispatcher(Session& session, Workers& workers, const WorkerMain& main,
             const std::vector<std::string>& names,
             const FileAreaRecord& record, bool goOn)
      : session_(session),
        workers_(workers),
        main_(main),
        names_(names),
        record_(record),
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
      std::vector<Workers::Id> ids;
      std::vector<Slot*> of;
      std::vector<const FileWatch*> watches;
      for (Slot& slot : slots_) {
        if (slot.id) {
          ids.push_back(*slot.id);
          of.push_back(&slot);
          watches.push_back(&slot.watch);
        }
      }
      const int wait = waitMilliseconds(watches, now());
      for (size_t i : workers_.waitForMessages(ids, !interrupted_, wait)) {
        receiveFrom(*of[i]);
      }
      if (!interrupted_ && workers_.recordedInterrupt() != 0) {
        passOnInterrupt();
      }
      giveUpOnOverdue();
    }
    return finish();
  }

 private:
  int64_t now() const { return session_.env.monotonicMilliseconds(); }

  void endInput(Slot& slot) {
    if (slot.id) workers_.endInput(*slot.id);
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
    std::optional<Workers::Id> id =
        workers_.start([main = main_, k = slot.k, restarted](WorkerLink& link) {
          return main(k, restarted, link);
        });
    if (!id) return false;
    slot.id = id;
    slot.current = -1;
    slot.ready = false;
    slot.watch.done();
    return true;
  }

  // Gives the slot the next file, or tells it there is none.
  void handOut(Slot& slot) {
    if (stopNew_ || next_ >= names_.size()) {
      endInput(slot);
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
    if (!workers_.send(*slot.id, std::to_string(next_))) {
      // The worker is gone: its end, read next, names the file.
      endInput(slot);
    }
    ++next_;
  }

  // Once every worker is started and ready: the first files, one each.
  void handOutOnceReady() {
    if (handingOut_) return;
    if (!stopNew_ && !stopStarting_ && slots_.size() < jobs_) return;
    for (const Slot& slot : slots_) {
      if (slot.id && !slot.ready) return;
    }
    handingOut_ = true;
    for (Slot& slot : slots_) {
      if (slot.id && slot.current < 0) handOut(slot);
    }
  }

  void stopHandingOut() {
    if (stopNew_) return;
    stopNew_ = true;
    for (Slot& slot : slots_) {
      if (slot.current < 0) endInput(slot);
    }
  }

  void passOnInterrupt() {
    interrupted_ = true;
    stopHandingOut();
    const int64_t at = now();
    for (Slot& slot : slots_) {
      if (slot.id) workers_.interrupt(*slot.id);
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
        slot.id ? workers_.receive(*slot.id) : std::nullopt;
    if (message && *message == kWorkerReady) {
      slot.ready = true;
      if (handingOut_) {
        handOut(slot);  // one started in a killed one's place
      } else {
        startNext();
      }
      return;
    }
    if (message && message->starts_with(kWorkerTested)) {
      if (slot.current >= 0) slot.watch.tested(bounds_, now());
      return;
    }
    std::optional<WorkerReport> report;
    if (message) report = decodeWorkerReport(*message);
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
      endInput(slot);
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

  // The worker's channel closed without a word: it ended. One that went
  // with a file in hand leaves that file named, and no file is handed out
  // after it; one that went with no file ends the walk too unless it had
  // been told there is no more (or the run was interrupted).
  void workerGone(Slot& slot) {
    const bool toldToEnd = workers_.inputEnded(*slot.id);
    const int code = workers_.reap(*slot.id);
    slot.id.reset();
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
      if (!slot.id || !slot.watch.overdue(at)) continue;
      // A word it sent just in time (its verdict, its end) counts first.
      while (slot.id && slot.watch.overdue(at) &&
             !workers_.waitForMessages({*slot.id}, false, 0).empty()) {
        receiveFrom(slot);
      }
      if (!slot.id || !slot.watch.overdue(at)) continue;
      const WatchPhase phase = slot.watch.phase();
      const int code = workers_.kill(*slot.id);
      slot.id.reset();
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
    ++session_.tally.worked;
    if (loss == Loss::kFileTimeout) {
      failAtFileTimeout(index);
      restartOrEnd(slot);
      return;
    }
    if (loss == Loss::kInterrupted) {
      reportLost(index, "interrupted", kExitInterrupted, std::nullopt);
      endOnce(kExitInterrupted, "interrupted", index + 1);
      return;
    }
    const std::string shown = printable(names_[index]);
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

  // The file at index, whose worker was killed past FILETIMEOUT, fails as a
  // serial run fails a file past FILETIMEOUT.
  void failAtFileTimeout(size_t index) {
    const std::string& name = names_[index];
    const std::string seconds =
        std::to_string(bounds_.fileTimeoutSeconds) + " seconds";
    session_.env.writeConsole(
        "PELLAX: " + printable(name) + " is not checked to the end: " +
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
                       [](const Slot& s) { return s.id.has_value(); });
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
    // An interrupt that came once every worker had ended.
    if (workers_.recordedInterrupt() != 0) {
      throw RunEnd(kExitInterrupted, "interrupted");
    }
    return goOn_ || !failedIndex_;
  }

  Session& session_;
  Workers& workers_;
  const WorkerMain& main_;
  const std::vector<std::string>& names_;
  const FileAreaRecord& record_;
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

}  // namespace

bool superviseWorkers(Session& session, Workers& workers,
                      const WorkerMain& main,
                      const std::vector<std::string>& names,
                      const FileAreaRecord& record, bool goOn) {
  if (names.empty()) return true;
  Dispatcher dispatcher(session, workers, main, names, record, goOn);
  return dispatcher.run();
}

}  // namespace pellax
