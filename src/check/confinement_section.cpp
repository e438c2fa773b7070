// The confinement report: the RUNAS and CONFINE lines, whether this system
// can confine unpackers to the work directory, and what this kernel
// enforces for unpackers and the scanner.
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "check/sections.h"
#include "os/confinement.h"
#include "tools/scanner.h"

namespace pellax {

namespace {

// RUNAS as a run takes it (containPrograms): as root, an unknown user, root
// or PELLAX's own user is a refusal.
void checkRunAs(CheckState& state, const std::vector<std::string>& sockets) {
  const ProgramSettings& settings = state.settings;
  std::string why;
  // A refusal ends only this function, before the SCANNET lines; checkConfinement still goes on to
  // the kernel report.
  if (!state.env().setContainment(settings.runAs, sockets, settings.scanNet,
                                  &why)) {
    state.say("  RUNAS " + settings.runAs + ": refused");
    state.problem(why + ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
    return;
  }
  state.say("  RUNAS " + settings.runAs +
            (state.writtenValue("RUNAS").empty() ? " (not set)" : "") +
            ": not the unpackers' user (they run under IDs of their own); "
            "as root it must name a user of this system other than root");
  // A host list takes precedence over scanNet: hosts a and b read "SCANNET a b", and YES or "not
  // set" is told only when the list is empty.
  if (!settings.scanNetHosts.empty()) {
    std::string hosts;
    for (const std::string& host : settings.scanNetHosts) hosts += " " + host;
    state.say("  SCANNET" + hosts +
              ": PELLAX's own clamd client may reach these hosts, and no "
              "other; the scanner program gets no TCP");
  } else {
    state.say(std::string("  SCANNET ") +
              (settings.scanNet ? "YES" : "not set") +
              (settings.scanNet ? ": the scanner may use TCP"
                                : ": the scanner gets no TCP"));
  }
  // A clamd:tcp:// server SCANNET does not allow is the scanner section's.
  const bool tcp = clamdServerListOf(settings.scannerProgram).has_value();
  // Asked when a SCANNET host was refused or the scanner is not a clamd server list; the remaining
  // case is left to the scanner section. The text in refusal is used only after
  // scannerNetworkAdmitted has returned false.
  if (std::string refusal; (!settings.scanNetRefused.empty() || !tcp) &&
                           !scannerNetworkAdmitted(settings, &refusal)) {
    state.problem(refusal + ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
  }
}

}  // namespace

// Must follow the reading of the settings and the step that enters WORKDIR, since it takes both
// results from state. The sockets are worked out once, so that the RUNAS check and the kernel
// report speak of the same set.
void checkConfinement(CheckState& state) {
  const std::vector<std::string> sockets =
      clamdSocketsOf(state.env(), state.settings);
  checkRunAs(state, sockets);
  for (const std::string& line : confinementReport(confinementFacts(
           state.settings.runAs, sockets, state.settings.scanNet))) {
    state.say(line);
  }
  // The text as written is needed beside the setting: a written value with confineRequired false
  // is one that counts for nothing, and the line says so.
  std::string value = state.writtenValue("CONFINE");
  std::string head =
      value.empty() ? std::string("  CONFINE not set") : "  CONFINE " + value;
  if (!value.empty() && !state.settings.confineRequired) {
    head += " (only REQUIRED means anything; read as not set)";
  }
  // The probe below takes ".", so outside the work directory it would answer for the wrong place.
  // The check then says that the answer is not known and adds no problem here.
  if (!state.inWorkDirectory) {
    state.say(head +
              ": whether unpackers can be confined is not known (WORKDIR "
              "cannot be entered)");
    return;
  }
  std::string why;
  Confinement confinement = state.env().prepareConfinement(".", &why);
  if (confinement == Confinement::kConfined) {
    state.say(head +
              ": unpackers are confined to the work directory (they may "
              "change files beneath it alone)");
  } else if (confinement == Confinement::kRefused) {
    // Refusal is tested before confineRequired, so it is a problem whatever CONFINE says. Where
    // unpackers merely cannot be confined, REQUIRED makes that a problem; without it there is only
    // a warning, which leaves the exit code alone.
    state.say(head + ", but unpackers cannot start (" + why + ")");
    state.problem("WORKDIR: " + why +
                  ": every run refuses to start (exit "
                  "code " +
                  std::to_string(kExitBadSettings) + ")");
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
