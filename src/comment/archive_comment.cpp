/*
 * Finds the command that a settings file gives for an archive's extension, and runs it from a
 * short batch file to comment that archive. Both ways of finding it parse through commentLineOf
 * and finish in substitutePath: one stops at the first match, the other keeps the parsed lines in
 * a cache for later calls. The path goes in after the lookup, so cached lines serve archives of
 * different names. addArchiveComment takes the finished command as plain text; an empty one, the
 * sign of no match, makes it return before it touches disk or console.
 */
#include "comment/archive_comment.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "base/run_end.h"
#include "config/settings.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

constexpr std::string_view kCommentKeyword = "COMMENT";
constexpr std::string_view kCommentSwitch = "CMT";
// The leading backslash joins it to a work directory given without a trailing one: C:\WORK becomes
// C:\WORK\COMMENT.BAT.
constexpr std::string_view kBatchName = "\\COMMENT.BAT";
constexpr std::string_view kInterpreterVariable = "COMSPEC";
constexpr std::string_view kNativeInterpreter = "/pellax-cmd";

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
  // The path goes in before the "@", not over it, and this index marks the character to drop. For
  // "X @ Y" and A.ZIP the text becomes "X A.ZIP@ Y", the index is 7, and the erase leaves "X A.ZIP
  // Y". Searching the result instead could hit an "@" inside the path.
  size_t placeholder = result.size();
  result += command.substr(at);
  result.resize(std::min(result.size(), kMaxText));
  // The "@" that now follows the path goes, when the cut left it.
  if (placeholder < result.size()) result.erase(placeholder, 1);
  return result;
}

bool commentWanted(const CommandLine& commandLine) {
  // Arguments count from 1 and the first is passed over, so a lone CMT asks for nothing.
  for (size_t i = 2; i <= commandLine.count(); ++i) {
    if (upperCased(commandLine.argument(i)) == kCommentSwitch) return true;
  }
  return false;
}

// The line as a COMMENT line that counts; false for any other line.
bool commentLineOf(std::string_view line, CommentLine* out) {
  SettingsLine split = splitSettingsLine(line);
  if (split.keyword != kCommentKeyword) return false;
  std::string_view value = split.value;
  auto extensionEnd = std::find_if(value.begin(), value.end(), isSettingsBlank);
  auto command = std::find_if_not(extensionEnd, value.end(), isSettingsBlank);
  // Returns before out is written, so a refused line leaves the caller's CommentLine as it was.
  if (command == value.end()) return false;
  out->extension = upperCased(std::string_view(value.begin(), extensionEnd));
  out->command = withBlanksForTabs(std::string_view(command, value.end()));
  return true;
}

}  // namespace

std::string findCommentCommandIn(LineReader& lines, std::string_view fullPath,
                                 std::string_view extension) {
  std::string line;
  CommentLine comment;
  while (lines.next(&line)) {
    if (commentLineOf(line, &comment) && comment.extension == extension) {
      return substitutePath(comment.command, fullPath);
    }
  }
  return "";
}

std::vector<CommentLine> readCommentLines(LineReader& lines) {
  std::vector<CommentLine> comments;
  std::string line;
  CommentLine comment;
  while (lines.next(&line)) {
    // The moved-from comment can be used again, as commentLineOf assigns both fields before it
    // returns true.
    if (commentLineOf(line, &comment)) comments.push_back(std::move(comment));
  }
  return comments;
}

std::string commentCommandFrom(const std::vector<CommentLine>& comments,
                               std::string_view fullPath,
                               std::string_view extension) {
  for (const CommentLine& comment : comments) {
    if (comment.extension == extension) {
      return substitutePath(comment.command, fullPath);
    }
  }
  return "";
}

std::string findCommentCommand(Env& env, std::string_view fullPath,
                               std::string_view extension,
                               CommentLinesCache* cache) {
  const std::string path = settingsFilePath(env);
  if (cache != nullptr && !cache->rule.mustRead(path, env.stampOf(path))) {
    return commentCommandFrom(cache->lines, fullPath, extension);
  }
  std::unique_ptr<File> file = env.openFile(path, OpenMode::kRead);
  std::string command;
  if (cache == nullptr) {
    LineReader lines(*file);
    command = findCommentCommandIn(lines, fullPath, extension);
  } else {
    // Forgotten before the lines are cleared: if reading or closing throws, noteRead is not
    // reached, and the emptied list is not vouched for as the file's content.
    cache->rule.forget();
    cache->lines.clear();
    {
      LineReader lines(*file);
      cache->lines = readCommentLines(lines);
    }
    command = commentCommandFrom(cache->lines, fullPath, extension);
  }
  file->close();
  if (cache != nullptr) cache->rule.noteRead(path, file->stamp());
  return command;
}

CommentResult addArchiveComment(Env& env, const CommandLine& commandLine,
                                std::string_view commentCommand,
                                std::string_view fullPath,
                                std::string_view workDir) {
  if (commentCommand.empty() || !commentWanted(commandLine)) return {};

  std::string batchPath = std::string(workDir) + std::string(kBatchName);
  // Made fresh: whatever an upload left under the name, in any spelling, is
  // removed unfollowed, and the file is created new, never through a link.
  env.removeEntryNamed(batchPath);
  std::unique_ptr<File> batch = env.openFile(batchPath, OpenMode::kCreateNew);
  writeTextLine(*batch, "@echo off");
  writeTextLine(*batch, commentCommand);
  // Closed before the run, so the interpreter finds the complete file, and a failed close ends
  // things before a program is started.
  batch->close();

  env.clearConsole();
  env.writeConsole("Adding comment to " + std::string(fullPath));

  std::string tail = "/c " + batchPath;
  std::string interpreter = env.getVariable(kInterpreterVariable);
  const std::string started =
      interpreter.empty()
          ? env.programDirectory() + std::string(kNativeInterpreter)
          : interpreter;
  ProgramRun run;
  try {
    run = interpreter.empty() ? tryRunNativeProgram(env, started, tail)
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
  // Outside the try, so here a failed delete does end the run, even when the command itself
  // succeeded.
  env.deleteFile(batchPath);
  env.clearConsole();
  CommentResult result;
  result.added = run.started && run.word == 0;
  if (!run.started) {
    result.failure = "the command interpreter " + started +
                     " could not be started (error " +
                     std::to_string(run.startError) + ")";
  } else if (run.word != 0) {
    result.failure =
        "the comment command gave errorlevel " + std::to_string(run.word) +
        (run.timedOut ? " (stopped at TIMEOUT)" : "") +
        "; CMT needs the archive and its directory writable for this user";
  }
  return result;
}

}  // namespace pellax
