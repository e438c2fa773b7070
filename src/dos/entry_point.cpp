/*
 * Turns a RunEnd or other standard exception leaving a program's body into an exit code; the
 * latter is wrapped in a RunEnd only to word its report, and a failing console write cannot change
 * the code.
 */
#include "dos/entry_point.h"

#include <exception>

#include "base/run_end.h"
#include "dos/dos_error.h"

namespace pellax {

int runEntryPoint(Env& env, const std::function<int()>& body) {
  try {
    return body();
  } catch (const RunEnd& end) {
    if (!end.report().empty()) env.writeConsole(end.report());
    return end.exitCode();
  } catch (const std::exception& failure) {
    try {
      env.writeConsole(
          RunEnd(kErrDeviceFault, internalFailureReason(failure.what()))
              .report());
    } catch (const std::exception&) {
      // The code still tells the host.
    }
    return kErrDeviceFault;
  }
}

}  // namespace pellax
