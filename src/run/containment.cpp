/*
 * Turns the checked program settings into limits on the Env, or ends the run. Settings that can be
 * judged on their own are tested first, so a bad one throws RunEnd before the Env has been given
 * any limit. The time-out, the size and write bounds and the containment follow, and confinement
 * to the work directory is prepared last, once that directory is known to exist.
 */
#include "run/containment.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/printable.h"
#include "base/run_end.h"
#include "config/archive_signature.h"
#include "os/write_watch.h"
#include "run/write_budget.h"
#include "tools/scanner.h"

namespace pellax {

void containPrograms(Session& session, const std::string& settingsPath) {
  Env& env = session.env;
  const ProgramSettings& settings = session.settings;
  // A negative value is the mark of an unusable setting; 0 passes and means no limit.
  if (settings.timeoutSeconds < 0) {
    throw RunEnd(kExitBadSettings,
                 "TIMEOUT in " + settingsPath +
                     " must be a whole number of seconds, at most " +
                     std::to_string(kMaxTimeoutSeconds) + "; nothing was done");
  }
  // Each row holds a pointer to a member of bounds, so one loop tests all the rows. The test is
  // for a negative value alone; least and most serve the message.
  for (const BoundRange& range : kBoundRanges) {
    if (settings.bounds.*range.field < 0) {
      throw RunEnd(kExitBadSettings,
                   std::string(range.key) + " in " + settingsPath +
                       " must be a whole number from " +
                       std::to_string(range.least) + " to " +
                       std::to_string(range.most) + "; nothing was done");
    }
  }
  if (settings.jobs < 0) {
    throw RunEnd(kExitBadSettings, "JOBS in " + settingsPath +
                                       " must be a number of files from 1 to " +
                                       std::to_string(kMaxSettingsJobs) +
                                       "; nothing was done");
  }
  if (!settings.unopenedRefused.empty()) {
    throw RunEnd(kExitBadSettings,
                 "UNOPENED in " + settingsPath + " names " +
                     printable(settings.unopenedRefused) +
                     ", which is no container type PELLAX knows (" +
                     archiveTypeList() + "); nothing was done");
  }
  if (std::string why; !scannerNetworkAdmitted(settings, &why)) {
    throw RunEnd(kExitBadSettings,
                 why + " (" + settingsPath + "); nothing was done");
  }
  env.setProgramTimeout(settings.timeoutSeconds);
  // The cast comes before the shift so that the product is formed in 64 bits: 4096 MiB gives
  // 4294967296 bytes, one more than 32 bits can hold.
  const uint64_t maxBytes = static_cast<uint64_t>(settings.bounds.maxMiB) << 20;
  env.setUnpackerFileSizeLimit(maxBytes);
  // MAXBYTES and MAXFILES hold on the disk while an unpacker writes, for
  // the whole work directory (every level at once, as the tally counts; an
  // inner archive's unpack gets what is left of them, nested_unpack.cpp).
  const WriteBounds whole = workDirectoryWriteBounds(settings.bounds);
  env.setUnpackerWriteBounds(whole.bytes, whole.entries);
  std::string refused;
  if (!env.setContainment(settings.runAs, clamdSocketsOf(env, settings),
                          settings.scanNet, &refused)) {
    throw RunEnd(kExitBadSettings, refused + " (RUNAS in " + settingsPath +
                                       "); nothing was done");
  }
  // A missing work directory is reported by entering it.
  if (!env.directoryExists(settings.workDir)) return;
  std::string why;
  Confinement confinement = env.prepareConfinement(settings.workDir, &why);
  // Confinement that works ends the function silently. A refusal ends the run whether or not
  // CONFINE REQUIRED is set, and its message blames WORKDIR.
  if (confinement == Confinement::kConfined) return;
  if (confinement == Confinement::kRefused) {
    throw RunEnd(kExitBadSettings, "WORKDIR in " + settingsPath + ": " + why +
                                       "; nothing was done");
  }
  // Reached when confinement was neither set up nor refused; the setting decides whether that ends
  // the run or just earns the console line below.
  if (settings.confineRequired) {
    throw RunEnd(kExitBadSettings,
                 "CONFINE REQUIRED, but unpackers cannot be confined "
                 "to the work directory (" +
                     why + "); nothing was done");
  }
  env.writeConsole("PELLAX: unpackers run unconfined (" + why + ")");
}

}  // namespace pellax
