#include "run/session.h"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "base/text.h"
#include "config/work_dir_form.h"
#include "dos/dos_error.h"
#include "run/area_walk.h"
#include "run/containment.h"
#include "run/output_file_guard.h"
#include "run/parallel_walk.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"

namespace pellax {

namespace {

// PELLAX.CFG read into the session (WORKDIR and LOGFILE required), and the
// upload and the report named from where PELLAX was started. Gives the
// settings file's path.
std::string loadSettings(Session& session) {
  Env& env = session.env;
  std::string settingsPath = settingsFilePath(env);
  session.settings = loadProgramSettings(env);
  session.settingsIdentity = env.identityOf(settingsPath);
  const ProgramSettings& settings = session.settings;
  if (settings.workDir.empty() || settings.logFile.empty()) {
    throw RunEnd(kExitBadSettings,
                 settingsPath + " must set " +
                     (settings.workDir.empty() ? "WORKDIR" : "LOGFILE") +
                     "; nothing was done");
  }
  if (upperCased(session.commandLine.argument(1)) != "AREA") {
    session.upload =
        env.absolutePath(firstChars(session.commandLine.argument(1), kMaxPath));
  }
  if (!session.reportOption.empty() && session.reportOption != "-") {
    // Named from where PELLAX was started, as the upload is.
    session.reportOption = env.absolutePath(session.reportOption);
    // The report the run writes is the one the work directories are kept
    // clear of.
    session.settings.reportFile = session.reportOption;
  }
  return settingsPath;
}

// Enters the work directory, locks it where it was entered (so the
// directory emptied later is the one locked; a second run with this work
// directory waits here) and holds it; the session keeps the lock and the
// hold only once the directory is admitted.
void enterWorkDirectory(Session& session, const std::string& settingsPath) {
  Env& env = session.env;
  const ProgramSettings& settings = session.settings;
  {
    ErrorNote line(
        settingLineNote("WORKDIR", settings.workDirLine, settingsPath));
    env.changeDirectory(settings.workDir);
  }
  std::unique_ptr<Lock> lock = env.lockDirectory(".", [&] {
    env.writeConsole(
        "PELLAX: waiting for another run to finish with the "
        "work directory " +
        settings.workDir + " [" + env.nativePath(settings.workDir) + "]");
  });
  std::unique_ptr<HeldDirectory> held =
      env.holdCurrentDirectory(settings.workDir);
  // Refused, the directory is left as it is: the handler empties only a
  // work directory whose lock the session holds.
  admitWorkDirectory(env, settings, settingsPath, *held);
  session.workDirectoryLock = std::move(lock);
  session.workDirectory = std::move(held);
  session.nativeWorkDir = env.nativePath(settings.workDir);
}

// Opens the activity log, and the report the command line or REPORT names.
void openLogAndReport(Session& session, const std::string& settingsPath) {
  const ProgramSettings& settings = session.settings;
  {
    ErrorNote line(
        settingLineNote("LOGFILE", settings.logFileLine, settingsPath));
    session.log.openActivityLog(settings.logFile, settings.timeoutSeconds);
  }
  session.runId = newRunId(session.env);
  if (!session.reportOption.empty()) {
    session.report.open(session.reportOption);
  } else if (!settings.reportFile.empty()) {
    ErrorNote line(
        settingLineNote("REPORT", settings.reportFileLine, settingsPath));
    session.report.open(settings.reportFile);
  }
}

// Says the fault of PELLAX itself (any exception that is no RunEnd) on the
// console, consequence after it; gives its exit code, 162.
int sayInternalFailure(Env& env, const std::exception& failure,
                       std::string_view consequence = {}) {
  env.writeConsole(
      RunEnd(kErrDeviceFault,
             internalFailureReason(failure.what()) + std::string(consequence))
          .report());
  return kErrDeviceFault;
}

}  // namespace

void startSession(Session& session) {
  installInterruptHandlers();
  session.handlerRegistered = true;
  std::string settingsPath = loadSettings(session);
  // Both guards judge by the host's files as this start found them.
  const HostGuardFiles host = readHostGuardFiles(session.env);
  refuseHostWorkDirectory(session.env, session.settings, settingsPath,
                          session.upload, &host);
  if (std::optional<WorkDirForm> form =
          workDirFormProblem(session.env, session.settings.workDir)) {
    refuseWorkDirectory(session.settings, settingsPath,
                        Refusal{form->what, form->fix});
  }
  containPrograms(session, settingsPath);
  if (session.jobs == 0) session.jobs = session.settings.jobs;
  const int jobs = session.jobs;
  prepareWorkerDirectories(session, settingsPath);
  refuseHostOutputFiles(session.env, session.settings, settingsPath,
                        session.upload, session.reportOption, jobs, &host);
  enterWorkDirectory(session, settingsPath);
  session.outcome.scanned = true;
  openLogAndReport(session, settingsPath);
  // Whatever an interrupted or killed run left behind must not be judged as
  // the first file's content.
  emptyWorkDirectory(session);
}

bool fileExists(Session& session, std::string_view path) {
  return session.env.fileExists(path);
}

void emptyWorkDirectory(Session& session) {
  std::vector<FileIdentity> spare;
  if (session.log.isOpen()) spare.push_back(session.log.identity());
  if (session.report.identity().valid) {
    spare.push_back(session.report.identity());
  }
  if (session.settingsIdentity.valid) spare.push_back(session.settingsIdentity);
  if (session.workDirectory) {
    session.workDirectory->empty(spare);
  } else {
    session.env.emptyCurrentDirectory(spare);
  }
}

int endOfSessionHandler(Session& session, int exitCode) {
  if (!session.handlerRegistered) return exitCode;
  session.handlerRegistered = false;
  Env& env = session.env;
  try {
    if (session.workDirectoryLock && !session.settings.workDir.empty() &&
        env.isCurrentDirectory(session.settings.workDir)) {
      emptyWorkDirectory(session);
    }
    // Back to the home, as the host's runs end; a run that never entered its
    // work directory is still where it started, and a home it could not
    // read PELLAX.CFG from is one fault, reported once.
    std::string home = env.getVariable("PELLAX");
    if (!home.empty() && session.workDirectory) env.changeDirectory(home);
  } catch (const RunEnd& failure) {
    // The closing block still goes out, with the handler's own failure.
    if (!failure.report().empty()) env.writeConsole(failure.report());
    exitCode = failure.exitCode();
  } catch (const std::exception& failure) {
    exitCode = sayInternalFailure(env, failure);
  }
  if (session.log.isOpen()) {
    try {
      session.log.writeSessionEnd(exitCode, session.currentFile.logName);
    } catch (const RunEnd& failure) {
      if (!failure.report().empty()) env.writeConsole(failure.report());
      exitCode = failure.exitCode();
    } catch (const std::exception& failure) {
      exitCode = sayInternalFailure(env, failure);
    }
  }
  session.workDirectoryLock.reset();
  return exitCode;
}

void reportFile(Session& session, std::string_view verdict, int exitCode) {
  if (!session.fileUnderWay) return;
  session.fileUnderWay = false;
  if (!session.report.isOpen()) return;
  ReportEntry& entry = session.fileEntry;
  entry.time = isoTime(session.env.localTime());
  entry.run = session.runId;
  entry.verdict = std::string(verdict);
  entry.exit = exitCode;
  entry.ms = session.env.monotonicMilliseconds() - session.fileStartMs;
  session.report.write(entry);
}

int runPellax(Env& env, CommandLine commandLine, std::string reportPath,
              int jobs) {
  Session session(env, std::move(commandLine));
  session.reportOption = std::move(reportPath);
  session.jobs = jobs;
  int exitCode = kExitNormal;
  try {
    startSession(session);
    exitCode = walkAreas(session);
  } catch (const RunEnd& end) {
    if (!end.report().empty()) env.writeConsole(end.report());
    exitCode = end.exitCode();
    if (session.tally.stopReason.empty()) {
      const std::string& why = end.reason();
      session.tally.stopReason = exitCode == kExitInterrupted ? "interrupted"
                                 : why.empty()                ? "stopped"
                                               : "stopped: " + why;
    }
  } catch (const std::exception& failure) {
    // A fault of PELLAX itself (out of memory, a broken invariant): the
    // handler still empties the work directory and writes the closing
    // block, and the host sees a device error, never a pass.
    exitCode = sayInternalFailure(env, failure,
                                  "; the file was not judged to the end");
  }
  exitCode = endOfSessionHandler(session, exitCode);
  sayAreaRunSummary(session, exitCode);
  return exitCode;
}

}  // namespace pellax
