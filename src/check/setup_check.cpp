#include "check/setup_check.h"

#include <exception>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "check/check_report.h"
#include "check/check_state.h"
#include "check/sections.h"
#include "dos/dos_error.h"

namespace pellax {
namespace {

// Runs one section; a fatal failure in it (a file that cannot be read)
// becomes a problem named by the section, and the next section runs. An
// interrupt goes on up.
void section(CheckState& state, std::string_view name,
             void (*body)(CheckState&)) {
  checkInterrupt();
  try {
    body(state);
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    state.problem(std::string(name) + ": " + reportText(failure));
  }
}

}  // namespace

int runSetupCheck(Env& env) {
  installInterruptHandlers();
  CheckState state(env);
  state.say(
      "PELLAX setup check: what a run would read, and a real try of the "
      "scanner and the unpacker; nothing of the host is changed");
  try {
    section(state, "drives", checkDrives);
    section(state, "settings", checkSettings);
    section(state, "comments", checkComments);
    section(state, "host", checkHost);
    section(state, "areas", checkAreas);
    section(state, "scanner test", tryScanner);
    section(state, "unpack test", tryUnpacker);
  } catch (const RunEnd& interrupt) {
    // The scratch directory goes with the state.
    state.say(interrupt.report());
    return interrupt.exitCode();
  } catch (const std::exception& failure) {
    // A fault of PELLAX itself: no verdict on the setup, and never an abort.
    state.say(RunEnd(kErrDeviceFault, internalFailureReason(failure.what()) +
                                          "; the check did not finish")
                  .report());
    return kErrDeviceFault;
  }
  state.attempt("removing the scratch directory",
                [&] { state.removeScratch(); });
  return sayVerdict(state);
}

}  // namespace pellax
