#include "tools/run_program.h"

#include <utility>

#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/env.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

ProgramRun startNative(Env& env, std::string nativeProgram,
                       std::vector<std::string> args, std::string directory) {
  ProgramStart start;
  start.program = std::move(nativeProgram);
  start.args = std::move(args);
  start.directory = std::move(directory);
  ProgramResult result = env.startProgram(start);
  return {result.started, result.startError, result.word};
}

ProgramRun startWithTail(Env& env, std::string nativeProgram,
                         std::string_view tail) {
  return startNative(env, std::move(nativeProgram), tailArguments(env, tail),
                     {});
}

// A program that must run and could not be started ends the run.
void stopUnlessStarted(Env& env, std::string_view program,
                       const ProgramRun& run) {
  if (!program.empty() && !run.started) {
    std::string written = firstChars(program, kMaxPath);
    // A start failure must never read as exit code 0.
    int error = run.startError != 0 ? run.startError : kErrAccessDenied;
    throwFileError(error, "starting program", written, env.nativePath(written));
  }
}

}  // namespace

std::vector<std::string> tailArguments(Env& env, std::string_view tail) {
  return mapArguments(env, splitTail(tail.substr(0, kMaxCommandTail)));
}

ProgramRun tryRunProgram(Env& env, std::string_view program,
                         std::string_view tail) {
  if (program.empty()) return {};
  return startWithTail(env, env.nativePath(program.substr(0, kMaxPath)), tail);
}

uint16_t runProgram(Env& env, std::string_view program, std::string_view tail) {
  ProgramRun run = tryRunProgram(env, program, tail);
  stopUnlessStarted(env, program, run);
  return run.word;
}

ProgramRun tryRunProgramIn(Env& env, std::string_view program,
                           std::string_view tail,
                           const std::string& childDirectory) {
  if (program.empty()) return {};
  return startNative(env, env.nativePath(program.substr(0, kMaxPath)),
                     tailArguments(env, tail), childDirectory);
}

uint16_t runProgramWith(Env& env, std::string_view program,
                        std::vector<std::string> args,
                        const std::string& nativeDirectory) {
  if (program.empty()) return 0;
  ProgramRun run = startNative(env, env.nativePath(program.substr(0, kMaxPath)),
                               std::move(args), nativeDirectory);
  stopUnlessStarted(env, program, run);
  return run.word;
}

ProgramRun tryRunNativeProgram(Env& env, const std::string& nativeProgram,
                               std::string_view tail) {
  if (nativeProgram.empty()) return {};
  return startWithTail(env, nativeProgram, tail);
}

}  // namespace pellax
