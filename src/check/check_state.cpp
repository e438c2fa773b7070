/*
 * Does the shared work of the check's sections: it prints and counts warnings, turns failed steps
 * into stored problems, shows DOS paths beside native ones and owns one scratch directory. What
 * mapped gives for a relative path depends on inWorkDirectory and workNative, so it can change
 * once a section sets them. The scratch directory is made on the first call of scratch and goes
 * with removeScratch or the destructor.
 */
#include "check/check_state.h"

#include <exception>

#include "base/run_end.h"
#include "base/text.h"
#include "check/check_report.h"
#include "dos/dos_error.h"

namespace pellax {

CheckState::CheckState(Env& env)
    : host(std::make_unique<HostConfiguration>()), env_(env) {}

CheckState::~CheckState() {
  try {
    removeScratch();
  } catch (const std::exception&) {
    // The check has ended with its own code; what is left lies in $TMPDIR.
  }
}

void CheckState::warn(std::string_view text) {
  ++warnings_;
  say("    warning: " + std::string(text));
}

bool CheckState::attempt(std::string_view what,
                         const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    problem(std::string(what) + ": " + reportText(failure));
    return false;
  }
}

std::string CheckState::mapped(std::string_view dosPath) {
  std::string native = env_.nativePath(dosPath);
  if (native.empty()) return std::string(dosPath) + " [unmapped drive]";
  // With workNative "/srv/work", a native "SUB/A" is shown as "/srv/work/SUB/A" and "." as
  // "/srv/work"; absolute paths stay as they are.
  if (native[0] != '/' && inWorkDirectory && workNative.starts_with("/")) {
    native = native == "." ? workNative : workNative + "/" + native;
  }
  if (native == dosPath) return native;
  return std::string(dosPath) + " [" + native + "]";
}

bool CheckState::programFound(std::string_view program, std::string* state) {
  std::string path = firstChars(program, kMaxPath);
  *state = mapped(path);
  if (env_.isExecutableFile(path)) {
    *state += " found";
    return true;
  }
  *state += env_.fileExists(path) ? " not executable" : " not found";
  return false;
}

const std::string& CheckState::scratch() {
  if (scratch_.empty()) scratch_ = env_.makeScratchDirectory("pellax-check.");
  return scratch_;
}

void CheckState::removeScratch() {
  if (scratch_.empty()) return;
  // The member is emptied before the removal, so if that throws, the destructor does not try again
  // and a later scratch() makes a new directory.
  std::string directory = std::move(scratch_);
  scratch_.clear();
  env_.removeScratchDirectory(directory);
}

std::string CheckState::writtenValue(std::string_view key) const {
  std::string value;
  for (const auto& [keyword, text] : written) {
    if (keyword == key) value = text;
  }
  return value;
}

}  // namespace pellax
