#include "run/containment.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/run_end.h"
#include "tools/scanner.h"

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
  for (const BoundRange& range : kBoundRanges) {
    if (settings.bounds.*range.field < 0) {
      throw RunEnd(kExitBadSettings,
                   "PELLAX: " + std::string(range.key) + " in " + settingsPath +
                       " must be a whole number from " +
                       std::to_string(range.least) + " to " +
                       std::to_string(range.most) + "; nothing was done");
    }
  }
  if (settings.jobs < 0) {
    throw RunEnd(kExitBadSettings, "PELLAX: JOBS in " + settingsPath +
                                       " must be a number of files from 1 to " +
                                       std::to_string(kMaxSettingsJobs) +
                                       "; nothing was done");
  }
  env.setProgramTimeout(settings.timeoutSeconds);
  env.setUnpackerFileSizeLimit(static_cast<uint64_t>(settings.bounds.maxMiB)
                               << 20);
  std::string hiddenSocket;
  if (std::optional<std::string> socket =
          clamdSocketOf(settings.scannerProgram);
      socket && !socket->empty()) {
    hiddenSocket = env.nativePath(*socket);
  }
  std::string refused;
  if (!env.setContainment(settings.runAs, hiddenSocket, settings.scanNet,
                          &refused)) {
    throw RunEnd(kExitBadSettings, "PELLAX: " + refused + " (RUNAS in " +
                                       settingsPath + "); nothing was done");
  }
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
