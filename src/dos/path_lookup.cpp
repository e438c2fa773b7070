#include "dos/path_lookup.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

#include "dos/case_index.h"

namespace pellax {
namespace {

// How many directories the current directory lies below root (both taken
// as their real paths); nullopt when root does not hold it.
std::optional<size_t> depthOfCurrentDirectoryBelow(System& system,
                                                   const std::string& root) {
  std::string here = system.realPath(".");
  std::string top = system.realPath(root);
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

DriveTable drivesFromEnvironment(System& system) {
  DriveTable table;
  for (int drive = 0; drive < 26; ++drive) {
    std::string upper = "PELLAX_DRIVE_";
    upper += static_cast<char>('A' + drive);
    std::string lower = "PELLAX_DRIVE_";
    lower += static_cast<char>('a' + drive);
    std::string root = system.getVariable(upper);
    if (root.empty()) root = system.getVariable(lower);
    if (root.empty()) continue;
    if (root[0] != '/') {
      // Taken from the start directory, once: later changes of directory
      // must not move the drive.
      std::string here = system.realPath(".");
      if (!here.empty()) root = here + (here == "/" ? "" : "/") + root;
    }
    table.setRoot(drive, root);
  }
  return table;
}

int driveHolding(System& system, const DriveTable& drives,
                 const std::string& directory) {
  std::string real = system.realPath(directory);
  if (real.empty()) return kNoDrive;
  int best = kNoDrive;
  size_t bestLength = 0;
  for (int drive = 0; drive < 26; ++drive) {
    if (drives.root(drive).empty()) continue;
    std::string root = system.realPath(drives.root(drive));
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

std::string resolveComponents(System& system, std::string base,
                              const std::vector<std::string_view>& components,
                              bool asWrittenLooked) {
  std::string path = std::move(base);
  if (!components.empty() && !asWrittenLooked) {
    // The common case in one look: when the path exists as written, the
    // system found every component exactly, as the lookup below would.
    std::string asWritten = path;
    for (std::string_view component : components) {
      appendComponent(asWritten, component);
    }
    if (system.lookAt(asWritten, Look::kNoFollow).kind != EntryKind::kNone) {
      return asWritten;
    }
  }
  bool looking = true;  // false once a component is known not to exist
  for (std::string_view component : components) {
    std::string directory = path;
    appendComponent(path, component);
    if (!looking) continue;
    EntryLook look = system.lookAt(path, Look::kNoFollow);
    if (look.kind != EntryKind::kNone) continue;
    if (look.error != ENOENT) {
      looking = false;
      continue;
    }
    std::string found = findIgnoringCase(system, directory, component);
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

std::string mapPath(System& system, std::string_view dosPath,
                    const DriveTable& drives, int currentDrive,
                    bool asWrittenLooked) {
  if (!dosPath.empty() && dosPath[0] == '/') return std::string(dosPath);
  NativePlan plan = planNativePath(dosPath, drives, currentDrive);
  if (!plan.mapped) return {};
  size_t climbs = plan.climbs;
  // A relative path climbs from the current directory, and on a drive that
  // holds it no higher than the drive's root.
  if (climbs > 0 && !drives.root(currentDrive).empty()) {
    std::optional<size_t> depth =
        depthOfCurrentDirectoryBelow(system, drives.root(currentDrive));
    if (depth) climbs = std::min(climbs, *depth);
  }
  for (size_t i = 0; i < climbs; ++i) appendComponent(plan.base, "..");
  // A path that climbs has no written form, so no look was taken at one.
  return resolveComponents(system, std::move(plan.base), plan.components,
                           asWrittenLooked && plan.climbs == 0);
}

}  // namespace

std::string mapDosPath(System& system, std::string_view dosPath,
                       const DriveTable& drives, int currentDrive) {
  return mapPath(system, dosPath, drives, currentDrive, false);
}

std::string mapDosPathNotAsWritten(System& system, std::string_view dosPath,
                                   const DriveTable& drives, int currentDrive) {
  return mapPath(system, dosPath, drives, currentDrive, true);
}

}  // namespace pellax
