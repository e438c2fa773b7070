/*
 * Works out native paths from DOS path texts by text alone. parseDosPath finds the starting point
 * and the components, planNativePath resolves the dots and sets the base from the drive table, and
 * writtenNativePath joins the plan into one string. Components are views into the caller's text,
 * which must outlive any parsed path or plan.
 */
#include "dos/dos_path.h"

#include <utility>

#include "base/separators.h"

namespace pellax {
namespace {

// The components without "." and with each ".." taking away the component
// before it; *climbs counts the ".." that had nothing before them.
std::vector<std::string_view> withoutDots(
    const std::vector<std::string_view>& components, size_t* climbs) {
  std::vector<std::string_view> kept;
  *climbs = 0;
  for (std::string_view component : components) {
    if (component == ".") continue;
    if (component != "..") {
      kept.push_back(component);
    } else if (!kept.empty()) {
      kept.pop_back();
    } else {
      ++*climbs;
    }
  }
  return kept;
}

}  // namespace

int driveIndex(char letter) {
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  return kNoDrive;
}

ParsedDosPath parseDosPath(std::string_view dosPath) {
  ParsedDosPath parsed;
  std::string_view rest = dosPath;
  // A colon after anything but a letter is no drive, so "1:X" stays a relative path with the
  // single component "1:X".
  if (rest.size() >= 2 && rest[1] == ':' && driveIndex(rest[0]) != kNoDrive) {
    parsed.base = DosPathBase::kDrive;
    parsed.drive = driveIndex(rest[0]);
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '\\') {
    parsed.base = DosPathBase::kCurrentRoot;
  } else if (!rest.empty() && rest[0] == '/') {
    parsed.base = DosPathBase::kNative;
  }
  size_t start = 0;
  while (start <= rest.size()) {
    size_t end = start;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    // Leading, doubled and trailing separators give empty stretches, dropped here: "\FILES\UP"
    // yields FILES and UP.
    if (end > start)
      parsed.components.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parsed;
}

void DriveTable::setRoot(int drive, std::string_view root) {
  if (drive < 0 || drive >= 26) return;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  roots_[drive] = std::string(root);
}

const std::string& DriveTable::root(int drive) const {
  // Static, so that the returned reference stays valid for an index out of range, kNoDrive
  // included.
  static const std::string kNone;
  if (drive < 0 || drive >= 26) return kNone;
  return roots_[drive];
}

void appendComponent(std::string& path, std::string_view component) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
}

NativePlan planNativePath(std::string_view dosPath, const DriveTable& drives,
                          int currentDrive) {
  NativePlan plan;
  ParsedDosPath parsed = parseDosPath(dosPath);
  size_t climbs = 0;
  plan.components = withoutDots(parsed.components, &climbs);
  // Only a relative path passes its climbs on; for the other bases they are dropped, which keeps
  // ".." at the root.
  switch (parsed.base) {
    case DosPathBase::kDrive:
      plan.base = drives.root(parsed.drive);
      // Returns with mapped still false, though the components are already filled in; callers must
      // test mapped first.
      if (plan.base.empty()) return plan;
      break;
    case DosPathBase::kCurrentRoot:
      plan.base = drives.root(currentDrive);
      // Covers both no current drive and a current drive without a root.
      if (plan.base.empty()) plan.base.assign(1, '/');
      break;
    case DosPathBase::kNative:
      break;
    case DosPathBase::kRelative:
      plan.climbs = climbs;
      break;
  }
  plan.mapped = true;
  return plan;
}

std::string writtenNativePath(std::string_view dosPath,
                              const DriveTable& drives, int currentDrive) {
  // Must come before planning: a native plan has an empty base, so joining it would turn
  // "/usr/bin" into "usr/bin".
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  NativePlan plan = planNativePath(dosPath, drives, currentDrive);
  if (!plan.mapped || plan.climbs > 0) return {};
  std::string path = std::move(plan.base);
  for (std::string_view component : plan.components) {
    appendComponent(path, component);
  }
  // An empty text, or one such as "A\.." that cancels itself out, means the current directory.
  return path.empty() ? std::string(".") : path;
}

size_t lastDosSeparator(std::string_view path) {
  return path.find_last_of("\\/:");
}

std::string_view lastDosComponent(std::string_view path) {
  size_t sep = lastDosSeparator(path);
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string dosDirectoryOf(std::string_view path) {
  // The colon is left out of this search, unlike in lastDosSeparator, because only one in second
  // place names a drive here.
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) {
    return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2))
                                              : "";
  }
  // Keeps the separator where cutting it would change the meaning: "C:\A.LOG" has it at 2 and
  // gives "C:\", while "C:\LOGS\A.LOG" has it at 7 and gives "C:\LOGS".
  bool root = sep == 0 || (sep == 2 && path[1] == ':');
  return std::string(path.substr(0, root ? sep + 1 : sep));
}

}  // namespace pellax
