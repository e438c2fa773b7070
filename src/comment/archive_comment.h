// The archive comment: the COMMENT lines of PELLAX.CFG, and the run of the
// command they name through the command interpreter.
//
// A COMMENT line is three fields, read as every line of PELLAX.CFG is read
// (see settings.h: blanks and tabs before, between and after the fields are
// dropped, lines end at CR, CR LF or LF):
//
//   COMMENT <ext> <command>
//
// - keyword: the first word, upper-cased; the line counts only when it is
//   "COMMENT".
// - extension: the next word, upper-cased; the line counts only when it
//   equals the file's extension. So a file without an extension matches no
//   line.
// - command: the rest, as written (inner blanks kept, each tab a blank, as
//   the interpreter splits at blanks alone); a line without
//   one counts for nothing, so an upload is never made the command. Its first
//   "@" stands for the archive's full path; without an "@" the path goes in
//   front of it.
// The first line that counts wins.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "config/command_line.h"
#include "config/reread_rule.h"
#include "dos/env.h"

namespace pellax {

// One COMMENT line that counts: its extension field upper-cased, and its
// command as written.
struct CommentLine {
  std::string extension;
  std::string command;
};

// The COMMENT lines of the settings file as last read, for a run that works
// many files.
struct CommentLinesCache {
  RereadRule rule;
  std::vector<CommentLine> lines;  // in the file's order
};

// The command of the first COMMENT line among lines whose extension field
// equals extension (as extensionOf gives it: upper case, "" for none), with
// fullPath substituted; at most 255 characters. "" when no line counts.
// Reads no further than the matching line. Pure apart from the reader.
std::string findCommentCommandIn(LineReader& lines, std::string_view fullPath,
                                 std::string_view extension);

// Every COMMENT line of lines that counts, in order. Pure apart from the
// reader.
std::vector<CommentLine> readCommentLines(LineReader& lines);

// The command of the first of comments whose extension equals extension,
// with fullPath substituted: what findCommentCommandIn gives over the lines
// that readCommentLines took them from. Pure.
std::string commentCommandFrom(const std::vector<CommentLine>& comments,
                               std::string_view fullPath,
                               std::string_view extension);

// findCommentCommandIn over the settings file (settingsFilePath), opened for
// reading anew on every call and closed again. With a cache, the file is
// opened and read only when the rule of the cache says so (and then all its
// COMMENT lines kept), and the command found among the cached lines
// otherwise; the same command either way. Fatal (RunEnd) when the file
// cannot be opened, read or closed, whether or not a comment is wanted.
std::string findCommentCommand(Env& env, std::string_view fullPath,
                               std::string_view extension,
                               CommentLinesCache* cache = nullptr);

// Adds the comment when it is wanted: some argument from the second on,
// upper-cased, is "CMT" (several still mean one run) and commentCommand is
// not empty. Otherwise gives false and touches nothing.
//
// When wanted: removes whatever stands in the work directory under the name
// COMMENT.BAT, in any spelling (a file, a link never followed, a FIFO, a
// directory with its contents), then creates workDir + "\COMMENT.BAT" new
// (never through a link) holding "@echo off" and the command, each line
// ended by CR LF; clears the console and writes
// "Adding comment to " + fullPath; runs the interpreter named by COMSPEC (the
// pellax-cmd beside this program when COMSPEC is unset or empty) with the
// tail "/c " + the batch file's path; deletes the batch file, whatever the
// run gave; clears the console again.
//
// added is true only when the interpreter was started and its exit code
// word is 0; failure says why a wanted comment was not added ("" when it was,
// or when none was wanted). An interpreter that cannot be started is no end
// of the run: the comment is then not added. Removing what stood under the
// name, and creating, writing, closing or deleting the batch file is fatal
// (RunEnd).
struct CommentResult {
  bool added = false;
  std::string failure;
};
CommentResult addArchiveComment(Env& env, const CommandLine& commandLine,
                                std::string_view commentCommand,
                                std::string_view fullPath,
                                std::string_view workDir);

}  // namespace pellax
