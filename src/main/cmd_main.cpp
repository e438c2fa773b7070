// pellax-cmd: the command interpreter that COMSPEC names for the archive
// comment step ("pellax-cmd /c C:\WORK\COMMENT.BAT").
#include <memory>
#include <string>
#include <vector>

#include "dos/entry_point.h"
#include "dos/env.h"
#include "tools/batch.h"

int main(int argc, char** argv) {
  // An interrupt is passed on to the running command, which is waited for.
  pellax::installInterruptHandlers();
  std::unique_ptr<pellax::Env> env = pellax::makePosixEnv();
  std::vector<std::string> args(argv + 1, argv + argc);
  return pellax::runEntryPoint(
      *env, [&] { return pellax::runInterpreter(*env, args); });
}
