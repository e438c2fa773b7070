#include "platform/dos_path.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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
    if (value != nullptr) table.setRoot(drive, value);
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

std::string mapDosPath(std::string_view dosPath, const DriveTable& drives,
                       int currentDrive) {
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  ParsedDosPath parsed = parseDosPath(dosPath);
  std::string base;
  switch (parsed.base) {
    case DosPathBase::kDrive:
      base = drives.root(parsed.drive);
      if (base.empty()) return {};
      break;
    case DosPathBase::kCurrentRoot:
      base = drives.root(currentDrive);
      if (base.empty()) base = "/";
      break;
    case DosPathBase::kNative:
    case DosPathBase::kRelative:
      break;
  }
  return resolveComponents(std::move(base), parsed.components);
}

}  // namespace pellax
