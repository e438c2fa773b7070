/*
 * Builds a program's arguments from a DOS command tail. splitTail cuts the tail into words;
 * mapArguments passes plain words through and hands DOS paths to mapArgument, which adds one
 * argument, several or none. Native paths come from nativePathOf, where the caller's known paths
 * win over the Env.
 */
#include "tools/command_tail.h"

#include <cstddef>
#include <utility>

#include "dos/dos_listing.h"
#include "dos/env.h"

namespace pellax {
namespace {

bool isDriveLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The directory part of a DOS pattern as a path of its own: without the
// separator that ends it, except where that separator is the root itself
// ("\", "C:\").
std::string_view directoryOf(std::string_view directory) {
  // The length up to which the separator is the root: 3 for "C:\", 1 for "\". "C:\WORK\" is longer
  // and becomes "C:\WORK". The directory must not be empty, as back() needs a character.
  size_t rootEnd = directory.size() >= 2 && directory[1] == ':' ? 3 : 1;
  char last = directory.back();
  if ((last == '\\' || last == '/') && directory.size() > rootEnd) {
    directory.remove_suffix(1);
  }
  return directory;
}

void mapArgument(Env& env, const std::string& word, const KnownPaths& known,
                 std::vector<std::string>& args) {
  std::string_view directory, last;
  splitDosPattern(word, directory, last);
  if (last == "*.*") {
    std::string_view dosDirectory = directoryOf(directory);
    std::string native = nativePathOf(env, dosDirectory, known);
    // On an unmapped drive the directory is passed without its pattern: "Q:\X\*.*" gives "Q:\X".
    args.push_back(native.empty() ? std::string(dosDirectory) : native);
    return;
  }
  if (last.find_first_of("*?") != std::string_view::npos) {
    for (std::string& match : env.expandWildcard(word)) {
      args.push_back(std::move(match));
    }
    return;
  }
  std::string native = nativePathOf(env, word, known);
  args.push_back(native.empty() ? word : native);
}

}  // namespace

std::string nativePathOf(Env& env, std::string_view dosPath,
                         const KnownPaths& known) {
  for (const KnownPath& path : known) {
    if (path.dosPath == dosPath && !path.nativePath.empty()) {
      return std::string(path.nativePath);
    }
  }
  return env.nativePath(dosPath);
}

std::vector<std::string> splitTail(std::string_view tail) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < tail.size()) {
    size_t start = tail.find_first_not_of(' ', pos);
    // Only blanks are left, as after the last word of "-r  ".
    if (start == std::string_view::npos) break;
    size_t end = tail.find(' ', start);
    if (end == std::string_view::npos) end = tail.size();
    words.emplace_back(tail.substr(start, end - start));
    pos = end;
  }
  return words;
}

bool isDosPathArgument(std::string_view word) {
  if (word.size() >= 2 && isDriveLetter(word[0]) && word[1] == ':') {
    return true;
  }
  return word.find('\\') != std::string_view::npos;
}

std::vector<std::string> mapArguments(Env& env,
                                      const std::vector<std::string>& words,
                                      const KnownPaths& known) {
  std::vector<std::string> args;
  args.reserve(words.size());
  for (const std::string& word : words) {
    if (isDosPathArgument(word)) {
      mapArgument(env, word, known, args);
    } else {
      args.push_back(word);
    }
  }
  return args;
}

}  // namespace pellax
