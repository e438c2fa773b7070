#include "comment/archive_comment.h"

#include <algorithm>
#include <memory>

#include "config/settings.h"
#include "platform/run_end.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

constexpr std::string_view kCommentKeyword = "COMMENT";
constexpr std::string_view kCommentSwitch = "CMT";
constexpr std::string_view kBatchName = "\\COMMENT.BAT";
constexpr std::string_view kInterpreterVariable = "COMSPEC";
constexpr std::string_view kNativeInterpreter = "/pellax-cmd";

// Takes the field before the next blank of *rest (empty when *rest holds no
// blank), upper-cased, and removes it and the one character after it.
std::string takeField(std::string_view* rest) {
  size_t blank = rest->find(' ');
  std::string field;
  if (blank != std::string_view::npos) {
    field = upperCased(rest->substr(0, blank));
  }
  rest->remove_prefix(std::min(field.size() + 1, rest->size()));
  return field;
}

// The command text with the full path put in place of its first "@", or in
// front of it when it has none; its first 255 characters.
std::string substitutePath(std::string_view command,
                           std::string_view fullPath) {
  size_t at = command.find('@');
  if (at == std::string_view::npos) {
    return firstChars(std::string(fullPath) + std::string(command), kMaxText);
  }
  std::string result(command.substr(0, at));
  result += fullPath;
  size_t placeholder = result.size();
  result += command.substr(at);
  result.resize(std::min(result.size(), kMaxText));
  // The "@" that now follows the path goes, when the cut left it.
  if (placeholder < result.size()) result.erase(placeholder, 1);
  return result;
}

bool commentWanted(const CommandLine& commandLine) {
  for (size_t i = 2; i <= commandLine.count(); ++i) {
    if (upperCased(commandLine.argument(i)) == kCommentSwitch) return true;
  }
  return false;
}

}  // namespace

std::string findCommentCommandIn(LineReader& lines, std::string_view fullPath,
                                 std::string_view extension) {
  std::string line;
  while (lines.next(&line)) {
    std::string_view rest = line;
    if (takeField(&rest) != kCommentKeyword) continue;
    if (takeField(&rest) != extension) continue;
    return substitutePath(rest, fullPath);
  }
  return "";
}

std::string findCommentCommand(Env& env, std::string_view fullPath,
                               std::string_view extension) {
  std::unique_ptr<File> file =
      env.openFile(settingsFilePath(env), OpenMode::kRead);
  std::string command;
  {
    LineReader lines(*file);
    command = findCommentCommandIn(lines, fullPath, extension);
  }
  file->close();
  return command;
}

bool addArchiveComment(Env& env, const CommandLine& commandLine,
                       std::string_view commentCommand,
                       std::string_view fullPath, std::string_view workDir) {
  if (commentCommand.empty() || !commentWanted(commandLine)) return false;

  std::string batchPath = std::string(workDir) + std::string(kBatchName);
  // Made fresh: whatever an upload left under the name, in any spelling, is
  // removed unfollowed, and the file is created new, never through a link.
  env.removeEntryNamed(batchPath);
  std::unique_ptr<File> batch = env.openFile(batchPath, OpenMode::kCreateNew);
  writeTextLine(*batch, "@echo off");
  writeTextLine(*batch, commentCommand);
  batch->close();

  env.clearConsole();
  env.writeConsole("Adding comment to " + std::string(fullPath));

  std::string tail = "/c " + batchPath;
  std::string interpreter = env.getVariable(kInterpreterVariable);
  ProgramRun run;
  try {
    run =
        interpreter.empty()
            ? tryRunNativeProgram(
                  env, env.programDirectory() + std::string(kNativeInterpreter),
                  tail)
            : tryRunProgram(env, interpreter, tail);
  } catch (const RunEnd&) {
    // An interrupt during the run: the batch file still goes, and the
    // interrupt is what ends the run, not a failure to delete.
    try {
      env.deleteFile(batchPath);
    } catch (const RunEnd&) {
    }
    throw;
  }
  env.deleteFile(batchPath);
  env.clearConsole();
  return run.started && run.word == 0;
}

}  // namespace pellax
