#include "config/work_dir_form.h"

#include <cctype>
#include <cstddef>

namespace pellax {
namespace {

// The Linux directory drive letter stands for, without a final "/"; "" when
// no PELLAX_DRIVE_<letter> (in either case) maps it.
std::string driveRoot(Env& env, char letter) {
  std::string root = env.getVariable(std::string("PELLAX_DRIVE_") + letter);
  if (root.empty()) {
    root = env.getVariable(std::string("PELLAX_DRIVE_") +
                           static_cast<char>(std::tolower(letter)));
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// The DOS form of a native absolute path on the drive whose root holds it
// (the longest such root); "" when no mapped drive holds it.
std::string dosFormOf(Env& env, std::string_view native) {
  std::string best;
  size_t bestRoot = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = driveRoot(env, letter);
    if (root.empty() || root.size() < bestRoot) continue;
    bool holds =
        native == root || (native.starts_with(root) &&
                           (root == "/" || native[root.size()] == '/'));
    if (!holds) continue;
    std::string rest(native.substr(root == "/" ? 0 : root.size()));
    for (char& c : rest) {
      if (c == '/') c = '\\';
    }
    best.assign(1, letter);
    best += ':';
    best += rest.empty() ? std::string_view("\\") : std::string_view(rest);
    bestRoot = root.size();
  }
  return best;
}

}  // namespace

std::optional<WorkDirForm> workDirFormProblem(Env& env,
                                              std::string_view workDir) {
  if (workDir.size() >= 2 && workDir[1] == ':' &&
      std::isalpha(static_cast<unsigned char>(workDir[0]))) {
    return std::nullopt;
  }
  if (workDir.starts_with('/')) {
    std::string dos = dosFormOf(env, workDir);
    if (!dos.empty())
      return WorkDirForm{"is a Linux path", "write it as " + dos};
    return WorkDirForm{"is a Linux path on no mapped drive",
                       "write it as a DOS path (a drive letter, \":\" and "
                       "the path) on a drive that PELLAX_DRIVE_<letter> maps"};
  }
  // "\W4" and "WORK" name another directory for every current drive or
  // directory; the form they have from where this run was started is the
  // one to write, when a drive holds it.
  std::string absolute = env.absolutePath(workDir);
  return WorkDirForm{
      "names no drive, so it depends on the directory PELLAX is started in",
      absolute.size() >= 2 && absolute[1] == ':'
          ? "write it as " + absolute
          : std::string("write it with its drive letter (C:\\WORK)")};
}

}  // namespace pellax
