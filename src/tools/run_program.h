// Starting the outside programs a run depends on (unpackers, the virus
// scanner, the command interpreter) and reading their exit code words.
//
// The program path is used as written, up to its first 79 characters, and
// mapped as a DOS path: no search along PATH, no default extension. The tail,
// up to its first 126 characters, is split and mapped as command_tail.h
// says. The child gets PELLAX's environment, console and current directory
// (the work directory during a run), never a shell, and is waited for.
//
// Every program runs contained (ProgramStart::ownSession): a session and
// process group of its own, standard input /dev/null, no terminal, the
// run's TIMEOUT; what it leaves running is killed when it ends. A program
// ended by the time-out gets the signal's word (so never 0) and a console
// line naming it. Unpackers are confined to the work directory as well, and
// the scanner for writing (program_start.h).
//
// The exit code word: after a normal end the status in the low 8 bits, high
// byte 0; after a signal high byte 1 for SIGINT, 2 for any other, the signal
// number in the low 8 bits, so never 0. An interrupt that arrives while the
// child runs is passed on to it and ends the run with 255 once it has ended
// (the Env throws RunEnd); the word is then never looked at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/command_tail.h"

namespace pellax {

class Env;

// A command tail keeps its first 126 characters (a program path its first
// kMaxPath, 79).
constexpr size_t kMaxCommandTail = 126;

struct ProgramRun {
  bool started = false;
  int startError = 0;     // 2 (not found) or 5 (not startable) when not started
  uint16_t word = 0;      // the exit code word when started
  bool timedOut = false;  // ended by PELLAX after TIMEOUT
};

// Starts the program with the tail and waits for it. An empty program starts
// nothing and gives {false, 0, 0}. A start failure is given, not thrown.
ProgramRun tryRunProgram(Env& env, std::string_view program,
                         std::string_view tail);

// As tryRunProgram, for a program that must run: a non-empty program that
// cannot be started ends the run (RunEnd with 2 or 5 and a console report
// naming the program as written and as mapped), since reading that as a
// clean run would pass every file unchecked. An empty program means "nothing
// configured" and gives 0.
uint16_t runProgram(Env& env, std::string_view program, std::string_view tail);

// As runProgram, for an unpacker (outer or inner): confined to the
// directory of Env::prepareConfinement, the work directory. known: paths
// of the tail found already (mapArguments).
uint16_t runUnpacker(Env& env, std::string_view program, std::string_view tail,
                     const KnownPaths& known = {});

// The arguments that a tail gives a program: its first 126 characters, split
// and mapped as command_tail.h says.
std::vector<std::string> tailArguments(Env& env, std::string_view tail,
                                       const KnownPaths& known = {});

// As runProgram, with the arguments given whole (never cut, split or mapped
// again) and the child started with the native directory as its current
// directory (empty: PELLAX's own).
uint16_t runProgramWith(Env& env, std::string_view program,
                        std::vector<std::string> args,
                        const std::string& nativeDirectory = "");

// As runProgramWith, for the scanner program: it may change files only
// beneath a private temporary directory, and use TCP only with SCANNET YES.
// Every byte of its output is also handed to watch (ProgramStart::
// watchOutput; none when empty); gives the whole run, the time-out too.
// Ends the run as runProgram does when the program cannot be started.
ProgramRun runScannerWith(Env& env, std::string_view program,
                          std::vector<std::string> args,
                          const std::string& nativeDirectory,
                          std::function<void(std::string_view)> watch = {});

// As runProgramWith, for an inner archive's unpacker: confined as
// runUnpacker is, and to nativeDirectory as well (it changes files only
// beneath the directory made for it, whatever links it makes there).
uint16_t runUnpackerWith(Env& env, std::string_view program,
                         std::vector<std::string> args,
                         const std::string& nativeDirectory);

// As tryRunProgram, with the child started in childDirectory (native)
// instead of PELLAX's current directory. The program and the tail are mapped
// as tryRunProgram maps them, from PELLAX's current directory (a relative
// path stays relative, and so names a path in childDirectory). For the setup
// check, which runs a run's programs in a scratch directory.
ProgramRun tryRunProgramIn(Env& env, std::string_view program,
                           std::string_view tail,
                           const std::string& childDirectory);

// As tryRunProgramIn, confined as an unpacker is (to the directory that
// Env::prepareConfinement was last given).
ProgramRun tryRunUnpackerIn(Env& env, std::string_view program,
                            std::string_view tail,
                            const std::string& childDirectory);

// As tryRunProgram, for PELLAX's own helper programs, whose native path is
// known: the path is neither cut nor mapped. The tail is handled as above.
ProgramRun tryRunNativeProgram(Env& env, const std::string& nativeProgram,
                               std::string_view tail);

}  // namespace pellax
