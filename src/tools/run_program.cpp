#include "tools/run_program.h"

#include <utility>

#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

ProgramRun startWithTail(Env& env, std::string nativeProgram,
                         std::string_view tail,
                         const std::string& childDirectory = {}) {
  ProgramStart start;
  start.program = std::move(nativeProgram);
  start.directory = childDirectory;
  start.args = mapArguments(env, splitTail(tail.substr(0, kMaxCommandTail)));
  ProgramResult result = env.startProgram(start);
  return {result.started, result.startError, result.word};
}

}  // namespace

ProgramRun tryRunProgram(Env& env, std::string_view program,
                         std::string_view tail) {
  if (program.empty()) return {};
  return startWithTail(env, env.nativePath(program.substr(0, kMaxPath)), tail);
}

ProgramRun tryRunProgramIn(Env& env, std::string_view program,
                           std::string_view tail,
                           const std::string& childDirectory) {
  if (program.empty()) return {};
  return startWithTail(env, env.nativePath(program.substr(0, kMaxPath)), tail,
                       childDirectory);
}

uint16_t runProgram(Env& env, std::string_view program, std::string_view tail) {
  ProgramRun run = tryRunProgram(env, program, tail);
  if (!program.empty() && !run.started) {
    std::string written = firstChars(program, kMaxPath);
    // A start failure must never read as exit code 0.
    int error = run.startError != 0 ? run.startError : kErrAccessDenied;
    throwFileError(error, "starting program", written, env.nativePath(written));
  }
  return run.word;
}

ProgramRun tryRunNativeProgram(Env& env, const std::string& nativeProgram,
                               std::string_view tail) {
  if (nativeProgram.empty()) return {};
  return startWithTail(env, nativeProgram, tail);
}

}  // namespace pellax
