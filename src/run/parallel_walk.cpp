#include "run/parallel_walk.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <sstream>
#include <utility>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "os/interrupts.h"
#include "os/worker_process.h"
#include "run/area_walk.h"
#include "run/process_file.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"

namespace pellax {

namespace {

constexpr std::string_view kSeparators = "\\/:";

// A worker's word that its work directory is taken; no file is handed out
// before every worker has said it, so a directory refused ends the run before
// any file is worked.
constexpr std::string_view kReady = "R";

// A worker's word on one file: done with its verdict and counts, or a RunEnd.
struct WorkerReport {
  bool ended = false;  // a RunEnd, not a verdict
  size_t index = 0;
  FileVerdict verdict;
  RunTally counts;
  int exitCode = 0;
  std::string report;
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
                        const std::string& report) {
  return "E " + std::to_string(onFile) + ' ' + std::to_string(worked) + ' ' +
         std::to_string(exitCode) + '\n' + report;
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
    if (line != std::string::npos) r.report = message.substr(line + 1);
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
// own, entered, locked, held, admitted and emptied as start-up does with
// WORKDIR.
void enterWorkerDirectory(Session& session, const std::string& directory) {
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
  // What start-up holds stays PELLAX's: released unseen, never unlocked.
  (void)session.workDirectoryLock.release();
  (void)session.workDirectory.release();
  if (!env.directoryExists(directory)) env.makeDirectory(directory);
  std::string why;
  if (!env.prepareConfinement(directory, &why) && settings.confineRequired) {
    throw RunEnd(kExitBadSettings,
                 "PELLAX: CONFINE REQUIRED, but unpackers cannot be confined "
                 "to the work directory " +
                     directory + " (" + why + ")");
  }
  env.changeDirectory(directory);
  std::unique_ptr<Lock> lock = env.lockDirectory(".", [&] {
    env.writeConsole(
        "PELLAX: waiting for another run to finish with the work directory " +
        directory + " [" + env.nativePath(directory) + "]");
  });
  std::unique_ptr<HeldDirectory> held = env.holdCurrentDirectory(directory);
  // As WORKDIR: only an empty or recorded directory is emptied, and one
  // refused keeps what it holds (the worker empties only under its lock).
  admitWorkDirectory(env, settings, settingsFilePath(env), *held);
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
// then takes file indices from PELLAX until it closes the socket, works each
// and sends back its verdict, or the RunEnd that ended it. Gives the
// worker's exit code.
int workerBody(Session& session, int k, const std::vector<std::string>& names,
               const FileAreaRecord& record, bool listedArea, int socket) {
  size_t onFile = 0;  // the file in hand, plus one
  session.log.leaveHeaderToOthers();
  try {
    if (k > 1) {
      enterWorkerDirectory(
          session, session.workerDirectories[static_cast<size_t>(k) - 2]);
    }
    if (!sendMessage(socket, kReady)) return 1;
    const RunTally fresh = [&] {
      RunTally t;
      t.areaRun = session.tally.areaRun;
      return t;
    }();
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
                                    end.exitCode(), end.report()));
  } catch (const std::exception& failure) {
    reportFileUnderWay(session, kErrDeviceFault);
    sendMessage(socket,
                encodeEnded(onFile, session.tally.worked, kErrDeviceFault,
                            std::string("PELLAX: error ") +
                                std::to_string(kErrDeviceFault) +
                                " (internal failure: " + failure.what() +
                                "); the file was not judged to the end"));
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

// One worker and the file it works; -1 while it has none.
struct Slot {
  WorkerProcess process;
  long current = -1;
  bool ready = false;  // its work directory is taken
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
        progress_(session.tally.areaRun && session.env.consoleIsTerminal()) {}

  bool run() {
    const size_t jobs =
        std::min(static_cast<size_t>(session_.jobs), names_.size());
    for (size_t k = 1; k <= jobs && !stopNew_; ++k) {
      if (!startSlot(static_cast<int>(k))) break;
    }
    while (anyAlive()) {
      std::vector<int> sockets;
      std::vector<Slot*> of;
      for (Slot& slot : slots_) {
        if (slot.process.pid > 0) {
          sockets.push_back(slot.process.socket);
          of.push_back(&slot);
        }
      }
      for (size_t i : waitForMessages(sockets, !interrupted_)) {
        receiveFrom(*of[i]);
      }
      if (!interrupted_ && recordedInterrupt() != 0) passOnInterrupt();
    }
    return finish();
  }

 private:
  bool startSlot(int k) {
    std::vector<int> others;
    for (const Slot& slot : slots_) {
      if (slot.process.socket >= 0) others.push_back(slot.process.socket);
    }
    WorkerProcess process = startWorker(
        [&](int socket) {
          return workerBody(session_, k, names_, record_, listedArea_, socket);
        },
        others);
    if (process.pid < 0) {
      if (slots_.empty()) {
        endOnce(kErrDeviceFault,
                "PELLAX: error " + std::to_string(kErrDeviceFault) +
                    " (no worker process could be started)",
                0);
      }
      return false;
    }
    slots_.push_back(Slot{process, -1});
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
    if (!sendMessage(slot.process.socket, std::to_string(next_))) {
      endWorkerInput(slot.process);
      return;
    }
    ++next_;
  }

  // Once every worker still there is ready: the first files, one each.
  void handOutOnceReady() {
    if (handingOut_) return;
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
    for (const Slot& slot : slots_) interruptWorker(slot.process);
  }

  // onFile: the file the end came with, plus one; 0 for none.
  void endOnce(int exitCode, const std::string& report, size_t onFile) {
    if (end_) return;
    end_ = RunEnd(exitCode, report);
    endOnFile_ = onFile;
  }

  void receiveFrom(Slot& slot) {
    std::optional<std::string> message =
        slot.process.socket >= 0 ? receiveMessage(slot.process.socket)
                                 : std::nullopt;
    if (message && *message == kReady) {
      slot.ready = true;
      handOutOnceReady();
      return;
    }
    std::optional<WorkerReport> report;
    if (message) report = decode(*message);
    if (!report) {
      // The worker is gone; one that went with a file in hand ends the run.
      closeWorkerSocket(slot.process);
      int code = reapWorker(slot.process);
      if (slot.current >= 0) {
        endOnce(
            code >= 128 && interrupted_ ? kExitInterrupted : kErrDeviceFault,
            code >= 128 && interrupted_
                ? "PELLAX: interrupted"
                : "PELLAX: error " + std::to_string(kErrDeviceFault) +
                      " (a worker ended unexpectedly)",
            static_cast<size_t>(slot.current) + 1);
        stopHandingOut();
      }
      slot.current = -1;
      handOutOnceReady();
      return;
    }
    slot.current = -1;
    if (report->ended) {
      // A file the worker had taken up counts as worked, as in a serial run.
      session_.tally.worked += report->counts.worked;
      endOnce(report->exitCode, report->report, report->index);
      stopHandingOut();
      endWorkerInput(slot.process);
      return;
    }
    ++done_;
    addCounts(session_.tally, report->counts);
    if (report->verdict.failed()) {
      if (!failedIndex_ || report->index < *failedIndex_) {
        failedIndex_ = report->index;
        failedVerdict_ = report->verdict.verdict;
      }
      worst_ = graver(worst_, report->verdict.verdict);
      if (!goOn_) stopHandingOut();
    }
    if (report->counts.passed + report->counts.untested > 0) {
      session_.log.countRecordLineWrittenElsewhere();
    }
    handOut(slot);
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
        std::string why = end_->report();
        if (why.starts_with("PELLAX: ")) why.erase(0, 8);
        if (end_->exitCode() == kExitInterrupted) why = "interrupted";
        if (why.empty()) why = "error " + std::to_string(end_->exitCode());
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
  std::vector<Slot> slots_;
  size_t next_ = 0;
  size_t done_ = 0;  // the files a worker finished with a verdict
  bool stopNew_ = false;
  bool handingOut_ = false;  // every worker was ready
  bool interrupted_ = false;
  std::optional<size_t> failedIndex_;
  Verdict failedVerdict_ = Verdict::kClean;
  Verdict worst_ = Verdict::kClean;
  std::optional<RunEnd> end_;
  size_t endOnFile_ = 0;
};

// True for an area run: argument 1 is AREA or a path whose last name is.
bool isAreaForm(std::string_view argument) {
  size_t sep = argument.find_last_of(kSeparators);
  std::string_view last =
      sep == std::string_view::npos ? argument : argument.substr(sep + 1);
  return upperCased(last) == "AREA";
}

}  // namespace

std::string workerDirectoryOf(std::string_view workDir, int k) {
  std::string path(workDir);
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) {
    path.pop_back();
  }
  size_t sep = path.find_last_of(kSeparators);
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
                   "PELLAX: with JOBS " + std::to_string(session.jobs) +
                       ", worker " + std::to_string(k) +
                       " would work in WORKDIR " + session.settings.workDir +
                       " itself: give WORKDIR a name without a number as its "
                       "extension; nothing was done");
    }
    refuseHostWorkDirectory(env, worker, settingsPath, session.upload);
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
