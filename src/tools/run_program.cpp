/*
 * Starts outside programs through Env::startProgram and turns the result into an exit code word or
 * an end of the run. A DOS path goes through tryRun, which cuts and maps it, then to startNative,
 * the one place that fills a ProgramStart; a native path goes to startNative directly. The
 * functions whose names begin with try hand a start failure back to the caller, while the others
 * that start programs pass their result to wordOrStop, which throws on it. An empty program is
 * never started and counts as word 0.
 */
#include "tools/run_program.h"

#include <utility>

#include "base/text.h"
#include "dos/dos_error.h"
#include "dos/env.h"
#include "dos/file_error.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

// How a start is confined.
enum class Role { kPlain, kUnpacker, kScanner };

// Every start of a run's programs: a session of its own, confined when it is
// an unpacker or the scanner, in directory (native; empty: PELLAX's own).
// written: the program as the settings name it, for the console.
ProgramRun startNative(Env& env, std::string nativeProgram,
                       std::vector<std::string> args, std::string_view written,
                       const std::string& directory, Role role,
                       std::function<void(std::string_view)> watch = {},
                       bool confinedToDirectory = false) {
  // role sets at most one of the two confinement flags, so a plain program gets neither.
  // confinedToDirectory stands apart from them: runUnpackerWith sets it, the other callers leave
  // it false.
  ProgramStart start;
  start.watchOutput = std::move(watch);
  start.program = std::move(nativeProgram);
  start.args = std::move(args);
  start.directory = directory;
  start.ownSession = true;
  start.confined = role == Role::kUnpacker;
  start.scanner = role == Role::kScanner;
  start.confinedToDirectory = confinedToDirectory;
  ProgramResult result = env.startProgram(start);
  // A time-out is no start failure: it is told on the console and handed back in the result, so
  // the caller still gets the word to judge.
  if (result.timedOut) {
    env.writeConsole("PELLAX: " + std::string(written) +
                     " ran longer than TIMEOUT allows and was ended");
  }
  return {result.started, result.startError, result.word, result.timedOut};
}

ProgramRun tryRun(Env& env, std::string_view program,
                  std::vector<std::string> args, const std::string& directory,
                  Role role, std::function<void(std::string_view)> watch = {},
                  bool confinedToDirectory = false) {
  if (program.empty()) return {};
  // The cut comes before the mapping, so the limit counts the characters of the DOS path as
  // written; the mapped native path may be longer.
  std::string written = firstChars(program, kMaxPath);
  return startNative(env, env.nativePath(written), std::move(args), written,
                     directory, role, std::move(watch), confinedToDirectory);
}

// A program that must run and could not be started ends the run.
uint16_t wordOrStop(Env& env, std::string_view program, const ProgramRun& run) {
  // An empty program passes through with the default run, whose word is 0.
  if (!program.empty() && !run.started) {
    std::string written = firstChars(program, kMaxPath);
    // A start failure must never read as exit code 0.
    int error = run.startError != 0 ? run.startError : kErrAccessDenied;
    std::string cause;
    // The hint is for bare names only: sh gets /usr/bin/sh as its example, while C:\BIN\NOPE.EXE
    // holds a separator and gets no cause.
    if (error == kErrFileNotFound &&
        written.find_first_of("/\\:") == std::string::npos) {
      cause =
          "programs are not looked up along PATH: give the full path, such "
          "as /usr/bin/" +
          written;
    }
    throwFileError(error, "starting program", written, env.nativePath(written),
                   cause);
  }
  return run.word;
}

}  // namespace

std::vector<std::string> tailArguments(Env& env, std::string_view tail,
                                       const KnownPaths& known) {
  // Cut first, then split and mapped, so paths that grow or wildcards that expand never use up the
  // 126 characters.
  return mapArguments(env, splitTail(tail.substr(0, kMaxCommandTail)), known);
}

ProgramRun tryRunProgram(Env& env, std::string_view program,
                         std::string_view tail) {
  // Checked here although tryRun checks it too, because the tail would otherwise be split and
  // mapped, wildcards included, before tryRun is entered.
  if (program.empty()) return {};
  return tryRun(env, program, tailArguments(env, tail), "", Role::kPlain);
}

uint16_t runProgram(Env& env, std::string_view program, std::string_view tail) {
  return wordOrStop(env, program, tryRunProgram(env, program, tail));
}

uint16_t runUnpacker(Env& env, std::string_view program, std::string_view tail,
                     const KnownPaths& known) {
  if (program.empty()) return 0;
  return wordOrStop(env, program,
                    tryRun(env, program, tailArguments(env, tail, known), "",
                           Role::kUnpacker));
}

uint16_t runProgramWith(Env& env, std::string_view program,
                        std::vector<std::string> args,
                        const std::string& nativeDirectory) {
  return wordOrStop(
      env, program,
      tryRun(env, program, std::move(args), nativeDirectory, Role::kPlain));
}

ProgramRun runScannerWith(Env& env, std::string_view program,
                          std::vector<std::string> args,
                          const std::string& nativeDirectory,
                          std::function<void(std::string_view)> watch) {
  ProgramRun run = tryRun(env, program, std::move(args), nativeDirectory,
                          Role::kScanner, std::move(watch));
  // Called for its throw alone: the word it gives is dropped because the whole run, time-out flag
  // included, is returned.
  wordOrStop(env, program, run);
  return run;
}

uint16_t runUnpackerWith(Env& env, std::string_view program,
                         std::vector<std::string> args,
                         const std::string& nativeDirectory) {
  return wordOrStop(env, program,
                    tryRun(env, program, std::move(args), nativeDirectory,
                           Role::kUnpacker, {}, true));
}

ProgramRun tryRunProgramIn(Env& env, std::string_view program,
                           std::string_view tail,
                           const std::string& childDirectory) {
  if (program.empty()) return {};
  return tryRun(env, program, tailArguments(env, tail), childDirectory,
                Role::kPlain);
}

ProgramRun tryRunUnpackerIn(Env& env, std::string_view program,
                            std::string_view tail,
                            const std::string& childDirectory) {
  if (program.empty()) return {};
  return tryRun(env, program, tailArguments(env, tail), childDirectory,
                Role::kUnpacker);
}

ProgramRun tryRunNativeProgram(Env& env, const std::string& nativeProgram,
                               std::string_view tail) {
  // The path serves as its own written name, so the time-out line shows the native path.
  if (nativeProgram.empty()) return {};
  return startNative(env, nativeProgram, tailArguments(env, tail),
                     nativeProgram, "", Role::kPlain);
}

}  // namespace pellax
