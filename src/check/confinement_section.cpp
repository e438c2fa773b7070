// The confinement report: the CONFINE line and whether this system can
// confine unpackers to the work directory. The place for the lines on what
// confinement the kernel offers.
#include "base/run_end.h"
#include "base/text.h"
#include "check/sections.h"

namespace pellax {

void checkConfinement(CheckState& state) {
  std::string value = state.writtenValue("CONFINE");
  std::string head =
      value.empty() ? std::string("  CONFINE not set") : "  CONFINE " + value;
  if (!value.empty() && !state.settings.confineRequired) {
    head += " (only REQUIRED means anything; read as not set)";
  }
  if (!state.inWorkDirectory) {
    state.say(head +
              ": whether unpackers can be confined is not known (WORKDIR "
              "cannot be entered)");
    return;
  }
  std::string why;
  if (state.env().prepareConfinement(".", &why)) {
    state.say(head +
              ": unpackers are confined to the work directory (they may "
              "change files beneath it alone)");
  } else if (state.settings.confineRequired) {
    state.say(head + ", but unpackers cannot be confined (" + why + ")");
    state.problem(
        "CONFINE REQUIRED, but unpackers cannot be confined to the work "
        "directory (" +
        why + "): every run refuses to start (exit code " +
        std::to_string(kExitBadSettings) + ")");
  } else {
    state.say(head + ": unpackers run unconfined (" + why + ")");
    state.warn(
        "an unpacker may then write outside the work directory; a kernel "
        "with Landlock confines them, and CONFINE REQUIRED refuses to run "
        "without it");
  }
}

}  // namespace pellax
