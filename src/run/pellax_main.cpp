// pellax: the upload processor. Started by the host after an upload, or by
// the sysop to work through whole file areas.
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"
#include "platform/env.h"
#include "run/session.h"
#include "run/usage.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pellax::Env* env = pellax::Env::Default();
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "/?" ||
                           args[0] == "-h" || args[0] == "--version")) {
    env->writeConsole(pellax::usageText());
    return 0;
  }
  return pellax::runPellax(*env, pellax::CommandLine(std::move(args)));
}
