// config.ra, read as a run reads it: the file base, then the archiver table.
#include <string>

#include "check/sections.h"
#include "config/command_line.h"
#include "dos/dos_error.h"

namespace pellax {

void checkHost(CheckState& state) {
  Env& env = state.env();
  std::string configPath = hostFilePath(env, "config.ra");
  std::string ra = env.getVariable("RA");
  state.say(
      "host: " +
      (ra.empty() ? std::string("RA is not set, so ") : "RA=" + ra + ", so ") +
      state.mapped(configPath));
  // Read as a run reads it; the AREA form keeps files.ra closed here.
  loadHostConfiguration(env, CommandLine({"AREA"}), "", "", "",
                        state.host.get());
  state.hostRead = true;

  std::string base = state.host->record.fileBaseDirectory();
  if (base.empty()) {
    state.say("  file base not set");
    state.warn("a DIZ import has no file database to go to");
  } else {
    bool exists = env.directoryExists(base);
    state.say("  file base " + state.mapped(base) +
              (exists ? " exists" : " missing"));
    if (!exists) {
      state.problem("the file base " + state.mapped(base) +
                    " does not exist: every DIZ import ends with " +
                    std::to_string(kErrPathNotFound));
    }
  }
  checkArchivers(state);
}

}  // namespace pellax
