// The archive comment: the command interpreter and each COMMENT line, read
// by the run's own COMMENT reader.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "check/check_report.h"
#include "check/sections.h"
#include "comment/archive_comment.h"
#include "tools/command_tail.h"

namespace pellax {
namespace {

// "COMSPEC=PATH found" or the built-in interpreter's path and state; true
// when the interpreter is there.
bool findInterpreter(CheckState& state, std::string* interpreter) {
  Env& env = state.env();
  std::string comspec = env.getVariable("COMSPEC");
  if (comspec.empty()) {
    std::string native = env.programDirectory() + "/pellax-cmd";
    bool found = env.isExecutableFile(native);
    *interpreter =
        "COMSPEC is not set, so " + native + (found ? " found" : " not found");
    return found;
  }
  std::string found;
  bool there = state.programFound(comspec, &found);
  *interpreter = "COMSPEC=" + found;
  return there;
}

// The program of a command as the interpreter finds it: a path as written,
// a bare name along PATH. *found says which and where.
bool commandProgramFound(CheckState& state, const std::string& program,
                         std::string* found) {
  if (program.empty()) {
    *found = "no program";
    return false;
  }
  if (program.find_first_of("/\\:") != std::string::npos) {
    return state.programFound(program, found);
  }
  std::string path = state.env().getVariable("PATH");
  for (size_t start = 0; start <= path.size();) {
    size_t end = std::min(path.find(':', start), path.size());
    std::string directory = path.substr(start, end - start);
    if (!directory.empty() && directory[0] == '/' &&
        state.env().isExecutableFile(directory + "/" + program)) {
      *found = program + " found along PATH as " + directory + "/" + program;
      return true;
    }
    start = end + 1;
  }
  *found = program + " not found along PATH";
  return false;
}

// An input redirection that names a missing file fails the command.
void checkRedirections(CheckState& state, const CommentLine& line,
                       const std::string& head) {
  std::vector<std::string> words = splitTail(line.command);
  for (size_t i = 0; i < words.size(); ++i) {
    std::string input;
    if (words[i] == "<" && i + 1 < words.size()) {
      input = words[i + 1];
    } else if (words[i].size() > 1 && words[i][0] == '<') {
      input = words[i].substr(1);
    }
    if (!input.empty() && !state.env().fileExists(input)) {
      state.problem(head + ": its input " + state.mapped(input) +
                    " does not exist: CMT adds no comment to " +
                    shown(line.extension) + " files");
    }
  }
}

void checkCommentLine(CheckState& state, const CommentLine& line,
                      std::span<const CommentLine> earlier) {
  std::string head = "COMMENT " + shown(line.extension) + " " + line.command;
  std::string program = line.command.substr(0, line.command.find(' '));
  std::string found;
  bool there = commandProgramFound(state, program, &found);
  state.say("  " + head + ": program " + found);
  if (!there) {
    state.problem(head + ": program " + found + ": CMT adds no comment to " +
                  shown(line.extension) + " files");
  }
  checkRedirections(state, line, head);
  for (const CommentLine& before : earlier) {
    if (before.extension == line.extension) {
      state.warn("an earlier COMMENT line for " + shown(line.extension) +
                 " wins: this one is never used");
      break;
    }
  }
}

}  // namespace

void checkComments(CheckState& state) {
  if (!state.settingsRead) return;
  std::string interpreter;
  bool interpreterFound = findInterpreter(state, &interpreter);
  state.say("comments: " + interpreter);
  // A run reads its COMMENT lines anew for every file, from inside the work
  // directory, with the reader used here.
  std::vector<CommentLine> lines;
  {
    std::unique_ptr<File> file =
        state.env().openFile(settingsFilePath(state.env()), OpenMode::kRead);
    LineReader reader(*file);
    lines = readCommentLines(reader);
    file->close();
  }
  if (lines.empty()) {
    state.say("  no COMMENT line, so CMT adds no comment");
    return;
  }
  state.commentsConfigured = true;
  if (!interpreterFound) {
    state.problem("the command interpreter is not there (" + interpreter +
                  "): CMT never adds a comment");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    checkCommentLine(state, lines[i], std::span(lines).first(i));
  }
}

}  // namespace pellax
