#include "tools/run_program.h"

#include <utility>

#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

ProgramRun startWithTail(Env& env, std::string nativeProgram,
                         std::string_view tail, std::string_view written,
                         bool confined) {
  ProgramStart start;
  start.program = std::move(nativeProgram);
  start.args = mapArguments(env, splitTail(tail.substr(0, kMaxCommandTail)));
  start.ownSession = true;
  start.confined = confined;
  ProgramResult result = env.startProgram(start);
  if (result.timedOut) {
    env.writeConsole("PELLAX: " + std::string(written) +
                     " ran longer than TIMEOUT allows and was ended");
  }
  return {result.started, result.startError, result.word};
}

ProgramRun tryRun(Env& env, std::string_view program, std::string_view tail,
                  bool confined) {
  if (program.empty()) return {};
  std::string written = firstChars(program, kMaxPath);
  return startWithTail(env, env.nativePath(written), tail, written, confined);
}

uint16_t run(Env& env, std::string_view program, std::string_view tail,
             bool confined) {
  ProgramRun run = tryRun(env, program, tail, confined);
  if (!program.empty() && !run.started) {
    std::string written = firstChars(program, kMaxPath);
    // A start failure must never read as exit code 0.
    int error = run.startError != 0 ? run.startError : kErrAccessDenied;
    throwFileError(error, "starting program", written, env.nativePath(written));
  }
  return run.word;
}

}  // namespace

ProgramRun tryRunProgram(Env& env, std::string_view program,
                         std::string_view tail) {
  return tryRun(env, program, tail, false);
}

uint16_t runProgram(Env& env, std::string_view program, std::string_view tail) {
  return run(env, program, tail, false);
}

uint16_t runUnpacker(Env& env, std::string_view program,
                     std::string_view tail) {
  return run(env, program, tail, true);
}

ProgramRun tryRunNativeProgram(Env& env, const std::string& nativeProgram,
                               std::string_view tail) {
  if (nativeProgram.empty()) return {};
  return startWithTail(env, nativeProgram, tail, nativeProgram, false);
}

}  // namespace pellax
