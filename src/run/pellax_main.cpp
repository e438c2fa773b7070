// pellax: the upload processor. Started by the host after an upload, or by
// the sysop to work through whole file areas or to check the setup.
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"
#include "config/settings.h"
#include "config/text.h"
#include "platform/env.h"
#include "platform/run_end.h"
#include "run/session.h"
#include "run/setup_check.h"
#include "run/switch_notice.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pellax::Env* env = pellax::Env::Default();
  // No arguments: the usage, and nothing touched.
  if (args.empty() || args[0] == "--help" || args[0] == "/?" ||
      args[0] == "-h" || args[0] == "--version") {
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
  // --jobs N before the arguments: JOBS for this run.
  int jobs = 0;
  if (first == "--JOBS") {
    if (args.size() < 2 || !pellax::parseJobs(args[1], &jobs)) {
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
  return pellax::runPellax(*env, std::move(commandLine), jobs);
}
