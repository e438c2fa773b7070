#include "platform/dos_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/case_index.h"

namespace pellax {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

void appendComponent(std::string& path, std::string_view component) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += component;
}

std::string realPathOf(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

// How many directories the current directory lies below root (both taken
// as their real paths); nullopt when root does not hold it.
std::optional<size_t> depthOfCurrentDirectoryBelow(const std::string& root) {
  std::string here = realPathOf(".");
  std::string top = realPathOf(root);
  if (here.empty() || top.empty()) return std::nullopt;
  if (top == "/") top.clear();
  if (here.compare(0, top.size(), top) != 0 ||
      (here.size() > top.size() && here[top.size()] != '/')) {
    return std::nullopt;
  }
  size_t depth = 0;
  for (size_t i = top.size(); i < here.size(); ++i) {
    if (here[i] == '/') ++depth;
  }
  return depth;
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
    if (end > start)
      parsed.components.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parsed;
}

DriveTable DriveTable::fromEnvironment() {
  DriveTable table;
  for (int drive = 0; drive < 26; ++drive) {
    std::string upper = "PELLAX_DRIVE_";
    upper += static_cast<char>('A' + drive);
    std::string lower = "PELLAX_DRIVE_";
    lower += static_cast<char>('a' + drive);
    const char* value = getenv(upper.c_str());
    if (value == nullptr || *value == '\0') value = getenv(lower.c_str());
    if (value == nullptr || *value == '\0') continue;
    std::string root = value;
    if (root[0] != '/') {
      // Taken from the start directory, once: later changes of directory
      // must not move the drive.
      char here[PATH_MAX];
      if (getcwd(here, sizeof here) != nullptr) {
        root = std::string(here) + (here[1] == '\0' ? "" : "/") + root;
      }
    }
    table.setRoot(drive, root);
  }
  return table;
}

void DriveTable::setRoot(int drive, std::string_view root) {
  if (drive < 0 || drive >= 26) return;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  roots_[drive] = std::string(root);
}

const std::string& DriveTable::root(int drive) const {
  static const std::string kNone;
  if (drive < 0 || drive >= 26) return kNone;
  return roots_[drive];
}

int DriveTable::driveHolding(const std::string& directory) const {
  std::string real = realPathOf(directory);
  if (real.empty()) return kNoDrive;
  int best = kNoDrive;
  size_t bestLength = 0;
  for (int drive = 0; drive < 26; ++drive) {
    if (roots_[drive].empty()) continue;
    std::string root = realPathOf(roots_[drive]);
    if (root.empty()) continue;
    bool holds =
        real == root || root == "/" ||
        (real.size() > root.size() && real.compare(0, root.size(), root) == 0 &&
         real[root.size()] == '/');
    if (holds && (best == kNoDrive || root.size() > bestLength)) {
      best = drive;
      bestLength = root.size();
    }
  }
  return best;
}

std::string resolveComponents(std::string base,
                              const std::vector<std::string_view>& components) {
  std::string path = std::move(base);
  if (!components.empty()) {
    // The common case in one look: when the path exists as written, the
    // system found every component exactly, as the lookup below would.
    std::string asWritten = path;
    for (std::string_view component : components) {
      appendComponent(asWritten, component);
    }
    struct stat info;
    if (lstat(asWritten.c_str(), &info) == 0) return asWritten;
  }
  bool looking = true;  // false once a component is known not to exist
  for (std::string_view component : components) {
    std::string directory = path;
    appendComponent(path, component);
    if (!looking) continue;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0) continue;
    if (errno != ENOENT) {
      looking = false;
      continue;
    }
    std::string found = findIgnoringCase(directory, component);
    if (found.empty()) {
      looking = false;
      continue;
    }
    path = directory;
    appendComponent(path, found);
  }
  return path.empty() ? std::string(".") : path;
}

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

// Where a DOS path starts from natively, and its components below that.
struct NativePlan {
  bool mapped = false;  // false: an unmapped drive
  std::string base;
  std::vector<std::string_view> components;
};

// Looks at the file system only for a relative path that climbs (withClimbs
// false: such a path is not planned, as if unmapped).
NativePlan planNativePath(std::string_view dosPath, const DriveTable& drives,
                          int currentDrive, bool withClimbs) {
  NativePlan plan;
  ParsedDosPath parsed = parseDosPath(dosPath);
  size_t climbs = 0;
  plan.components = withoutDots(parsed.components, &climbs);
  switch (parsed.base) {
    case DosPathBase::kDrive:
      plan.base = drives.root(parsed.drive);
      if (plan.base.empty()) return plan;
      break;
    case DosPathBase::kCurrentRoot:
      plan.base = drives.root(currentDrive);
      if (plan.base.empty()) plan.base.assign(1, '/');
      break;
    case DosPathBase::kNative:
      break;
    case DosPathBase::kRelative:
      if (climbs > 0 && !withClimbs) return plan;
      // A relative path climbs from the current directory, and on a drive
      // that holds it no higher than the drive's root.
      if (climbs > 0 && !drives.root(currentDrive).empty()) {
        std::optional<size_t> depth =
            depthOfCurrentDirectoryBelow(drives.root(currentDrive));
        if (depth) climbs = std::min(climbs, *depth);
      }
      for (size_t i = 0; i < climbs; ++i) appendComponent(plan.base, "..");
      break;
  }
  plan.mapped = true;
  return plan;
}

}  // namespace

std::string mapDosPath(std::string_view dosPath, const DriveTable& drives,
                       int currentDrive) {
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  NativePlan plan =
      planNativePath(dosPath, drives, currentDrive, /*withClimbs=*/true);
  if (!plan.mapped) return {};
  return resolveComponents(std::move(plan.base), plan.components);
}

std::string writtenNativePath(std::string_view dosPath,
                              const DriveTable& drives, int currentDrive) {
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  NativePlan plan =
      planNativePath(dosPath, drives, currentDrive, /*withClimbs=*/false);
  if (!plan.mapped) return {};
  std::string path = std::move(plan.base);
  for (std::string_view component : plan.components) {
    appendComponent(path, component);
  }
  return path.empty() ? std::string(".") : path;
}

}  // namespace pellax
