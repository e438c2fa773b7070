// pellax: the upload processor. Started by the host after an upload, or by
// the sysop to work through whole file areas or to check the setup.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "check/setup_check.h"
#include "config/command_line.h"
#include "config/settings.h"
#include "dos/entry_point.h"
#include "dos/env.h"
#include "run/session.h"
#include "run/switch_notice.h"
#include "run/usage.h"

namespace {

int run(pellax::Env* env, std::vector<std::string> args) {
  // No arguments: the usage, and nothing touched.
  if (!args.empty() && args[0] == "--version") {
    env->writeConsole(pellax::versionLine());
    return pellax::kExitNormal;
  }
  if (args.empty() || args[0] == "--help" || args[0] == "/?" ||
      args[0] == "-h") {
    env->writeConsole(pellax::usageText());
    return pellax::kExitNormal;
  }
  std::string first = pellax::upperCased(args[0]);
  if (first == "--CHECK" || first == "/CHECK") {
    if (args.size() > 1) {
      env->writeConsole("PELLAX: ignoring what follows " + args[0]);
    }
    return pellax::runSetupCheck(*env);
  }
  // The run's options, before the upload or AREA, in either order:
  // --report FILE, the per-file report of this run ("-": standard output);
  // --jobs N, JOBS for this run.
  std::string reportPath;
  int jobs = 0;
  while (first == "--REPORT" || first == "--JOBS") {
    if (first == "--REPORT") {
      if (args.size() < 3 || args[1].empty()) {
        env->writeConsole(
            "PELLAX: --report needs a file (or -) and then PATH or AREA; "
            "nothing was done");
        return pellax::kExitBadSettings;
      }
      reportPath = args[1];
    } else if (args.size() < 2 || !pellax::parseJobs(args[1], &jobs)) {
      env->writeConsole("PELLAX: --jobs needs a number of files from 1 to " +
                        std::to_string(pellax::kMaxSettingsJobs) +
                        "; nothing was done");
      return pellax::kExitBadSettings;
    }
    args.erase(args.begin(), args.begin() + 2);
    if (args.empty()) {
      env->writeConsole(pellax::usageText());
      return pellax::kExitNormal;
    }
    first = pellax::upperCased(args[0]);
  }
  // An upload's path never begins with "--": such a word is a mistyped
  // option, not a file to work.
  if (args[0].starts_with("--")) {
    env->writeConsole("PELLAX: unknown option " + args[0] +
                      " (pellax --help lists them); nothing was done");
    return pellax::kExitBadSettings;
  }
  pellax::CommandLine commandLine(std::move(args));
  std::string notice = pellax::ignoredArgumentsNotice(commandLine);
  if (!notice.empty()) env->writeConsole(notice);
  return pellax::runPellax(*env, std::move(commandLine), std::move(reportPath),
                           jobs);
}

}  // namespace

int main(int argc, char** argv) {
  pellax::Env* env = pellax::Env::Default();
  return pellax::runEntryPoint(*env, [&] {
    return run(env, std::vector<std::string>(argv + 1, argv + argc));
  });
}
