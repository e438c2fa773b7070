/*
 * Runs batch lines and single commands against an Env. runBatchFile and runInterpreter each make
 * one BatchRunner and feed it lines; runLine strips the "@", drops empty and REM lines, and offers
 * the rest first to runEcho, then to runCommand. The runner carries two things from line to line:
 * whether lines are echoed, and the status of the last command, which becomes the result. A
 * command that fails sets the status and prints a message, but does not end the batch.
 */
#include "tools/batch.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "base/case_fold.h"
#include "base/native_path.h"
#include "base/text.h"
#include "dos/env.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

constexpr std::string_view kBadCommand = "Bad command or file name";

std::string_view skipBlanks(std::string_view text) {
  size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view()
                                         : text.substr(start);
}

std::string_view trimBlanks(std::string_view text) {
  text = skipBlanks(text);
  size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? text : text.substr(0, end + 1);
}

std::string_view firstWord(std::string_view text) {
  return text.substr(0, text.find(' '));
}

// A command line with its redirections taken out.
struct Command {
  std::vector<std::string> words;
  std::string stdinFile;   // DOS path; empty: inherited
  std::string stdoutFile;  // DOS path; empty: inherited
  bool appendStdout = false;
};

// What the next piece of text is: a word of the command, or the file of the operator just read.
enum class Target { kWord, kStdin, kStdout, kAppend };

// Splits the line into words and redirections. Empty when an operator has no
// file after it (">" at the end, "<>").
std::optional<Command> parseCommand(std::string_view line) {
  Command command;
  Target pending = Target::kWord;
  auto take = [&](std::string_view piece) {
    switch (pending) {
      case Target::kWord:
        command.words.emplace_back(piece);
        break;
      case Target::kStdin:
        command.stdinFile = piece;
        break;
      case Target::kStdout:
      case Target::kAppend:
        command.stdoutFile = piece;
        command.appendStdout = pending == Target::kAppend;
        break;
    }
    pending = Target::kWord;
  };
  // pending outlives a word, so "> OUT" and ">OUT" mean the same. "A>B" gives A as a word, then B
  // as the output file. When a redirection is repeated, the last one counts.
  for (const std::string& word : splitTail(line)) {
    std::string_view rest = word;
    while (!rest.empty()) {
      size_t op = rest.find_first_of("<>");
      // Also true when no operator is left: op is then npos and the whole rest is taken.
      if (op > 0) take(rest.substr(0, op));
      if (op == std::string_view::npos) break;
      // An operator straight after another, as in "<>" or ">>>", has no file.
      if (pending != Target::kWord) return std::nullopt;
      if (rest[op] == '<') {
        pending = Target::kStdin;
        rest.remove_prefix(op + 1);
      } else if (op + 1 < rest.size() && rest[op + 1] == '>') {
        pending = Target::kAppend;
        rest.remove_prefix(op + 2);
      } else {
        pending = Target::kStdout;
        rest.remove_prefix(op + 1);
      }
    }
  }
  if (pending != Target::kWord) return std::nullopt;
  return command;
}

bool hasDirectoryPart(std::string_view program) {
  return program.find_first_of("\\/") != std::string_view::npos ||
         (program.size() >= 2 && program[1] == ':');
}

}  // namespace

// The low byte is the status, but a word above 0xFF never gives 0, so it cannot look like success:
// 0x0103 gives 3, 0x0200 gives 1.
int statusOfWord(uint16_t word) {
  int low = word & 0xFF;
  if (word <= 0xFF) return low;
  return low != 0 ? low : 1;
}

BatchRunner::BatchRunner(Env& env, bool echo) : env_(env), echo_(echo) {}

void BatchRunner::runLine(std::string_view line) {
  std::string_view text = skipBlanks(line);
  bool quiet = !text.empty() && text.front() == '@';
  if (quiet) text = skipBlanks(text.substr(1));
  // These lines are not echoed and leave the status of the command before them as it was.
  if (text.empty() || foldedEqual(firstWord(text), "REM")) return;
  if (echo_ && !quiet) env_.writeConsole(text);
  if (!runEcho(text)) runCommand(text);
}

bool BatchRunner::runEcho(std::string_view line) {
  std::string_view word = firstWord(line);
  if (foldedEqual(word, "ECHO.")) {
    env_.writeConsole("");
    return true;
  }
  if (!foldedEqual(word, "ECHO")) return false;
  // Only the one blank after ECHO is dropped, so further ones are printed. The size test is needed
  // because substr throws when it starts beyond the end, as it would for a bare "ECHO".
  std::string_view text =
      line.size() > word.size() ? line.substr(word.size() + 1) : "";
  // Trimmed only to recognise ON, OFF and nothing; the text itself is printed untrimmed.
  std::string_view setting = trimBlanks(text);
  if (foldedEqual(setting, "OFF")) {
    echo_ = false;
  } else if (foldedEqual(setting, "ON")) {
    echo_ = true;
  } else if (setting.empty()) {
    env_.writeConsole(echo_ ? "ECHO is on" : "ECHO is off");
  } else {
    env_.writeConsole(text);
  }
  return true;
}

void BatchRunner::runCommand(std::string_view line) {
  // An interrupt that arrived between commands ends the batch before the
  // next one starts.
  checkInterrupt();
  std::optional<Command> command = parseCommand(line);
  if (!command) {
    env_.writeConsole("Syntax error");
    status_ = 1;
    return;
  }
  // A line of redirections alone names no program.
  if (command->words.empty()) return;

  ProgramStart start;
  const std::string& program = command->words.front();
  // A program with a drive or directory is looked for just there; a bare name is left to the
  // search path.
  if (hasDirectoryPart(program)) {
    start.program = env_.nativePath(program);
  } else {
    start.program = program;
    start.searchPath = true;
  }
  start.args =
      mapArguments(env_, std::vector<std::string>(command->words.begin() + 1,
                                                  command->words.end()));
  if (!command->stdinFile.empty()) {
    if (!env_.fileExists(command->stdinFile)) {
      env_.writeConsole("File not found - " + command->stdinFile);
      status_ = 1;
      return;
    }
    start.stdinPath = env_.nativePath(command->stdinFile);
  }
  if (!command->stdoutFile.empty()) {
    start.stdoutPath = env_.nativePath(command->stdoutFile);
    // An empty native path means that the DOS path has no place on this system; starting anyway
    // would leave the output inherited.
    if (start.stdoutPath.empty()) {
      env_.writeConsole("Invalid drive");
      status_ = 1;
      return;
    }
    start.appendStdout = command->appendStdout;
  }
  // Can only be the native path from above, as words are never empty. It is tested after the
  // redirections, so their messages come first.
  if (start.program.empty()) {
    env_.writeConsole(kBadCommand);
    status_ = 1;
    return;
  }

  ProgramResult result = env_.startProgram(start);
  if (!result.started) {
    env_.writeConsole(kBadCommand);
    status_ = 1;
    return;
  }
  status_ = statusOfWord(result.word);
}

int runBatchFile(Env& env, std::string_view dosPath) {
  if (!env.fileExists(dosPath)) {
    env.writeConsole("Batch file missing");
    return 1;
  }
  std::unique_ptr<File> file = env.openFile(dosPath, OpenMode::kRead);
  LineReader reader(*file);
  // One runner for the whole file, so that ECHO OFF holds for the lines after it.
  BatchRunner runner(env, /*echo=*/true);
  std::string line;
  while (reader.next(&line)) runner.runLine(line);
  file->close();
  return runner.status();
}

int runInterpreter(Env& env, const std::vector<std::string>& args) {
  if (args.empty() || !foldedEqual(args.front(), "/C")) {
    env.writeConsole("Usage: pellax-cmd /c FILE.BAT | /c PROGRAM [ARGS...]");
    return 1;
  }
  // "/c" with nothing after it is a success that runs nothing.
  if (args.size() == 1) return 0;
  // The batch file may come as a DOS path or, mapped by the caller, as a
  // native one: only its last component tells.
  if (extensionOf(nativeNameOf(args[1])) == "BAT")
    return runBatchFile(env, args[1]);
  // The arguments are joined with single blanks and split again by the runner, so ECHO, REM and
  // redirections work here as they do in a batch file.
  std::string line;
  for (size_t i = 1; i < args.size(); ++i) {
    if (i > 1) line += ' ';
    line += args[i];
  }
  BatchRunner runner(env, /*echo=*/false);
  runner.runLine(line);
  return runner.status();
}

}  // namespace pellax
