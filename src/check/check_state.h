// What one run of the setup check carries from section to section: the Env,
// what the sections read and found, and the report they build.
//
// A section says its lines at once (say, warn) and adds its problems to the
// list that the verdict prints at the end (problem). A step that a run
// would fail on fatally goes through attempt, which makes its failure a
// problem; an interrupt always goes on up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/host_config.h"
#include "config/settings.h"
#include "dos/env.h"

namespace pellax {

class CheckState {
 public:
  explicit CheckState(Env& env);
  // Removes the scratch directory if it is still there, however the check
  // ends; a failure to remove it is not told here (removeScratch tells it).
  ~CheckState();
  CheckState(const CheckState&) = delete;
  CheckState& operator=(const CheckState&) = delete;

  Env& env() { return env_; }

  void say(std::string_view line) { env_.writeConsole(line); }
  // A line under the one said last, counted in the verdict.
  void warn(std::string_view text);
  // A problem line for the verdict: what is wrong, what a run then does and
  // the fix.
  void problem(std::string text) { problems_.push_back(std::move(text)); }
  const std::vector<std::string>& problems() const { return problems_; }
  int warnings() const { return warnings_; }

  // Runs step; a fatal failure in it becomes the problem "WHAT: REPORT" and
  // gives false. An interrupt goes on up.
  bool attempt(std::string_view what, const std::function<void()>& step);

  // "PATH [NATIVE]", the native path only where it differs; a relative path
  // is shown from the work directory once the check is in it, as in a run.
  std::string mapped(std::string_view dosPath);
  // Whether the program a run would start is there: *state is its path and
  // "found", "not found" or "not executable"; true for "found".
  bool programFound(std::string_view program, std::string* state);

  // The scratch directory in $TMPDIR (or /tmp), made at first use, and its
  // removal with everything in it (fatal; done at the latest when the state
  // goes).
  const std::string& scratch();
  void removeScratch();

  // The value of key as written in PELLAX.CFG (the last line of the key
  // wins); "" when no line holds it.
  std::string writtenValue(std::string_view key) const;

  // What the sections read, for the sections after them.
  bool settingsRead = false;
  std::vector<std::pair<std::string, std::string>> written;
  ProgramSettings settings;
  bool inWorkDirectory = false;
  bool workDirectoryRefused = false;
  std::string workNative;  // WORKDIR mapped from the start directory
  bool scannerReady = false;
  bool commentsConfigured = false;  // PELLAX.CFG holds a COMMENT line
  bool hostRead = false;
  std::unique_ptr<HostConfiguration> host;

 private:
  Env& env_;
  std::string scratch_;
  std::vector<std::string> problems_;
  int warnings_ = 0;
};

}  // namespace pellax
