#include "run/containment.h"

#include <string>

#include "platform/run_end.h"

namespace pellax {

void containPrograms(Session& session, const std::string& settingsPath) {
  Env& env = session.env;
  const ProgramSettings& settings = session.settings;
  if (settings.timeoutSeconds < 0) {
    throw RunEnd(kExitBadSettings,
                 "PELLAX: TIMEOUT in " + settingsPath +
                     " must be a whole number of seconds, at most " +
                     std::to_string(kMaxTimeoutSeconds) + "; nothing was done");
  }
  if (settings.jobs < 0) {
    throw RunEnd(kExitBadSettings, "PELLAX: JOBS in " + settingsPath +
                                       " must be a number of files from 1 to " +
                                       std::to_string(kMaxSettingsJobs) +
                                       "; nothing was done");
  }
  env.setProgramTimeout(settings.timeoutSeconds);
  // A missing work directory is reported by entering it.
  if (!env.directoryExists(settings.workDir)) return;
  std::string why;
  if (env.prepareConfinement(settings.workDir, &why)) return;
  if (settings.confineRequired) {
    throw RunEnd(kExitBadSettings,
                 "PELLAX: CONFINE REQUIRED, but unpackers cannot be confined "
                 "to the work directory (" +
                     why + "); nothing was done");
  }
  env.writeConsole("PELLAX: unpackers run unconfined (" + why + ")");
}

}  // namespace pellax
