#include "run/parallel_walk.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/run_end.h"
#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "os/worker_process.h"
#include "os/workers.h"
#include "run/process_file.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"
#include "run/worker_messages.h"
#include "run/worker_supervision.h"

namespace pellax {

namespace {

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
// then takes file indices from PELLAX until it ends the worker's input,
// works each, says when one has passed its test ("T") and sends back its
// verdict, or the RunEnd that ended it. restarted: a worker started in the
// place of one that was killed, which first empties what that one left in
// WORKDIR (worker k from 2 empties its own directory when it takes it).
// Gives the worker's exit code.
int workerBody(Session& session, int k, bool restarted,
               const std::vector<std::string>& names,
               const FileAreaRecord& record, bool listedArea,
               WorkerLink& link) {
  size_t onFile = 0;  // the file in hand, plus one
  session.log.leaveHeaderToOthers();
  try {
    if (k > 1) {
      enterWorkerDirectory(
          session, session.workerDirectories[static_cast<size_t>(k) - 2], k);
    } else if (restarted) {
      emptyWorkDirectory(session);
    }
    if (!link.send(kWorkerReady)) return 1;
    const RunTally fresh = [&] {
      RunTally t;
      t.areaRun = session.tally.areaRun;
      return t;
    }();
    session.fileTested = [&] {
      link.send(std::string(kWorkerTested) + " " + std::to_string(onFile - 1));
    };
    while (std::optional<std::string> message = link.receive()) {
      size_t index = std::stoul(*message);
      onFile = index + 1;
      session.tally = fresh;
      FileVerdict verdict =
          processFile(session, names[index], record, listedArea);
      if (!link.send(encodeDone(index, verdict, session.tally))) {
        break;
      }
      onFile = 0;
    }
    return 0;
  } catch (const RunEnd& end) {
    reportFileUnderWay(session, end.exitCode());
    link.send(encodeEnded(onFile, session.tally.worked, end.exitCode(),
                          end.reason()));
  } catch (const std::exception& failure) {
    reportFileUnderWay(session, kErrDeviceFault);
    link.send(encodeEnded(onFile, session.tally.worked, kErrDeviceFault,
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
  PosixWorkers workers;
  return superviseWorkers(
      session, workers,
      [&](int k, bool restarted, WorkerLink& link) {
        return workerBody(session, k, restarted, names, record, listedArea,
                          link);
      },
      names, record, goOn);
}

}  // namespace pellax
