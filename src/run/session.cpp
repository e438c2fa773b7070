#include "run/session.h"

#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/run_end.h"
#include "run/area_walk.h"
#include "run/containment.h"
#include "run/parallel_walk.h"
#include "run/work_directory_guard.h"

namespace pellax {

void startSession(Session& session) {
  Env& env = session.env;
  installInterruptHandlers();
  session.handlerRegistered = true;

  std::string settingsPath = settingsFilePath(env);
  session.settings = loadProgramSettings(env);
  session.settingsIdentity = env.identityOf(settingsPath);
  const ProgramSettings& settings = session.settings;
  if (settings.workDir.empty() || settings.logFile.empty()) {
    throw RunEnd(kExitBadSettings,
                 "PELLAX: " + settingsPath + " must set " +
                     (settings.workDir.empty() ? "WORKDIR" : "LOGFILE") +
                     "; nothing was done");
  }

  if (upperCased(session.commandLine.argument(1)) != "AREA") {
    session.upload =
        env.absolutePath(firstChars(session.commandLine.argument(1), kMaxPath));
  }
  refuseHostWorkDirectory(env, settings, settingsPath, session.upload);
  containPrograms(session, settingsPath);
  if (session.jobs == 0) session.jobs = settings.jobs;
  prepareWorkerDirectories(session, settingsPath);

  {
    ErrorNote line(
        settingLineNote("WORKDIR", settings.workDirLine, settingsPath));
    env.changeDirectory(settings.workDir);
  }
  // Locked where it was entered, so the directory emptied below is the one
  // locked; a second run with this work directory waits here.
  session.workDirectoryLock = env.lockDirectory(".", [&] {
    env.writeConsole(
        "PELLAX: waiting for another run to finish with the "
        "work directory " +
        settings.workDir + " [" + env.nativePath(settings.workDir) + "]");
  });
  session.workDirectory = env.holdCurrentDirectory(settings.workDir);
  session.nativeWorkDir = env.nativePath(settings.workDir);
  session.outcome.scanned = true;
  {
    ErrorNote line(
        settingLineNote("LOGFILE", settings.logFileLine, settingsPath));
    session.log.openActivityLog(settings.logFile);
  }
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
    std::string home = env.getVariable("PELLAX");
    if (!home.empty()) env.changeDirectory(home);
  } catch (const RunEnd& failure) {
    // The closing block still goes out, with the handler's own failure.
    if (!failure.report().empty()) env.writeConsole(failure.report());
    exitCode = failure.exitCode();
  } catch (const std::exception&) {
    exitCode = kErrDeviceFault;
  }
  if (session.log.isOpen()) {
    try {
      session.log.writeSessionEnd(exitCode, session.currentFile.logName);
    } catch (const RunEnd& failure) {
      if (!failure.report().empty()) env.writeConsole(failure.report());
      exitCode = failure.exitCode();
    }
  }
  session.workDirectoryLock.reset();
  return exitCode;
}

int runPellax(Env& env, CommandLine commandLine, int jobs) {
  Session session(env, std::move(commandLine));
  session.jobs = jobs;
  int exitCode = kExitNormal;
  try {
    startSession(session);
    exitCode = walkAreas(session);
  } catch (const RunEnd& end) {
    if (!end.report().empty()) env.writeConsole(end.report());
    exitCode = end.exitCode();
  } catch (const std::exception& failure) {
    // A fault of PELLAX itself (out of memory, a broken invariant): the
    // handler still empties the work directory and writes the closing
    // block, and the host sees a device error, never a pass.
    env.writeConsole(std::string("PELLAX: error ") +
                     std::to_string(kErrDeviceFault) + " (internal failure: " +
                     failure.what() + "); the file was not judged to the end");
    exitCode = kErrDeviceFault;
  }
  exitCode = endOfSessionHandler(session, exitCode);
  sayAreaRunSummary(session, exitCode);
  return exitCode;
}

}  // namespace pellax
