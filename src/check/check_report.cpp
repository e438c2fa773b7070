/*
 * Words the findings of the check's sections and ends the check. The helpers turn a value or a
 * caught RunEnd into text and keep nothing; sayVerdict reads the problems and the warning count
 * gathered in CheckState, so it has to come after the last section. Problems alone decide the exit
 * code.
 */
#include "check/check_report.h"

#include <cstddef>

#include "check/check_state.h"
#include "dos/dos_error.h"

namespace pellax {

std::string shown(std::string_view text) {
  return text.empty() ? std::string("\"\"") : std::string(text);
}

std::string reportText(const RunEnd& failure) {
  if (failure.reason().empty()) {
    return "ended with code " + std::to_string(failure.exitCode());
  }
  return failure.reason();
}

std::string notFoundHint(std::string_view program) {
  // A slash, backslash or colon marks a path, so "unzip" gets the hint and "C:\UNZIP.EXE" gets
  // none.
  if (program.find_first_of("/\\:") == std::string_view::npos) {
    return " (programs are not looked up along PATH: give the full path, such "
           "as /usr/bin/" +
           std::string(program) + ")";
  }
  return "";
}

std::string errorText(int dosError) {
  return "error " + std::to_string(dosError) + " (" +
         std::string(dosErrorName(dosError)) + ")";
}

int sayVerdict(CheckState& state) {
  for (const std::string& text : state.problems()) {
    state.say("problem: " + text);
  }
  int warnings = state.warnings();
  // Warnings were printed when found, so only their number is given: two of them and no problem
  // read "check: everything holds (2 warnings above), exit code 0".
  std::string warned = warnings == 0
                           ? ""
                           : " (" + std::to_string(warnings) +
                                 (warnings == 1 ? " warning" : " warnings") +
                                 " above)";
  size_t problems = state.problems().size();
  if (problems == 0) {
    state.say("check: everything holds" + warned + ", exit code 0");
    return kExitNormal;
  }
  state.say("check: " + std::to_string(problems) +
            (problems == 1 ? " problem" : " problems") + warned +
            ", exit code " + std::to_string(kExitBadSettings));
  return kExitBadSettings;
}

}  // namespace pellax
