// The command interpreter stand-in: runs DOS batch files and single command
// lines the way the archive comment step needs them, never through a shell.
//
// A line is handled thus:
// - leading blanks are passed over; a leading "@" is removed and keeps the
//   line from being echoed;
// - an empty line, and a line whose first word is REM (any case), is skipped;
// - while echo is on (it is at the start of a batch file), the line is
//   written to the console before it runs, as a DOS prompt shows it;
// - "echo off" and "echo on" (any case) switch the echo; "echo TEXT" writes
//   TEXT; "echo" alone tells whether echo is on; "echo." writes an empty line;
// - any other line is a command: split at blanks, "<FILE", ">FILE" and
//   ">>FILE" (the operator attached to a word or standing alone) are taken out
//   as redirections of standard input and output, the first remaining word is
//   the program (looked up along PATH when it has no directory part, mapped as
//   a DOS path otherwise) and the rest are its arguments, mapped as
//   command_tail.h says.
//
// The status is that of the last command run: its exit status, or for a
// program ended by a signal the signal number. A command that cannot be
// started writes "Bad command or file name" and gives 1; the batch goes on.
// The echo builtin and skipped lines leave the status as it is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

class Env;

// The exit status a command's exit code word gives: the status of a normal
// end, the signal number of a signal end (never 0).
int statusOfWord(uint16_t word);

// Runs lines one after another with a shared echo switch and status.
class BatchRunner {
 public:
  // echo: whether lines are echoed before they run.
  BatchRunner(Env& env, bool echo);

  void runLine(std::string_view line);

  int status() const { return status_; }
  bool echo() const { return echo_; }

 private:
  // True when the line was the echo builtin (and has been handled).
  bool runEcho(std::string_view line);
  void runCommand(std::string_view line);

  Env& env_;
  bool echo_;
  int status_ = 0;
};

// Runs the batch file at the DOS path, echo on at its start, and gives the
// status. A file that does not exist writes "Batch file missing" and gives 1.
// Reading it is fatal on failure (RunEnd).
int runBatchFile(Env& env, std::string_view dosPath);

// The interpreter's command line (argv without the program name):
//   /c FILE.BAT          runs the batch file (a name with extension BAT);
//   /c PROGRAM ARGS...   runs the words joined with blanks as one line, not
//                        echoed.
// "/C" counts as "/c". Anything else writes a usage line and gives 1.
int runInterpreter(Env& env, const std::vector<std::string>& args);

}  // namespace pellax
