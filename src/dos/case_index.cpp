/*
 * Answers case-blind name lookups from a few sorted listings kept between calls, and falls back to
 * listing the directory afresh, which also renews the kept copy of a large one. The listings are
 * shared by all callers without a lock, so calls must not overlap between threads.
 */
#include "dos/case_index.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/case_fold.h"

namespace pellax {
namespace {

// Directories with fewer entries are scanned every time: cheap, and the
// work directory changes with every file.
constexpr size_t kRememberFrom = 256;
constexpr size_t kDirectoriesRemembered = 4;

struct RememberedDirectory {
  const System* system = nullptr;  // whose directory it is
  std::string path;
  std::vector<std::string> names;  // sorted by foldedLess
};

std::array<RememberedDirectory, kDirectoriesRemembered> remembered;
size_t nextSlot = 0;

// The least name of a sorted list that equals name when folded, or "".
std::string lookUp(const std::vector<std::string>& names,
                   std::string_view name) {
  // Entries equal to the key when folded must not count as less, even if foldedLess orders them by
  // case; otherwise the search could step past the match.
  auto it = std::lower_bound(
      names.begin(), names.end(), name,
      [](const std::string& entry, std::string_view key) {
        return !foldedEqual(entry, key) && foldedLess(entry, key);
      });
  return it != names.end() && foldedEqual(*it, name) ? *it : std::string();
}

bool entryExists(System& system, const std::string& directory,
                 const std::string& name) {
  std::string path = directory.empty() ? name : directory + "/" + name;
  // Links are not followed, so a link with no target still counts as an entry.
  return system.lookAt(path, Look::kNoFollow).kind != EntryKind::kNone;
}

}  // namespace

std::string findIgnoringCase(System& system, const std::string& directory,
                             std::string_view name) {
  for (const RememberedDirectory& entry : remembered) {
    if (entry.system != &system || entry.path != directory ||
        entry.names.empty()) {
      continue;
    }
    std::string found = lookUp(entry.names, name);
    if (!found.empty() && entryExists(system, directory, found)) return found;
    // A directory has at most one slot, so after a miss the other slots need no look.
    break;
  }

  std::vector<DirectoryEntry> entries;
  if (!system.listDirectory(directory.empty() ? "." : directory, &entries)) {
    return {};
  }
  std::vector<std::string> names;
  names.reserve(entries.size());
  std::string found;
  for (DirectoryEntry& entry : entries) {
    const std::string& candidate = entry.name;
    if (foldedEqual(candidate, name) && (found.empty() || candidate < found)) {
      found = candidate;
    }
    // candidate refers to this string, so the move must come after the comparison.
    names.push_back(std::move(entry.name));
  }

  if (names.size() >= kRememberFrom) {
    std::sort(names.begin(), names.end(), foldedLess);
    RememberedDirectory* slot = nullptr;
    for (RememberedDirectory& entry : remembered) {
      if (entry.system == &system && entry.path == directory) slot = &entry;
    }
    // Reusing the directory's own slot keeps it unique; a new directory replaces the slots in
    // turn.
    if (slot == nullptr) {
      slot = &remembered[nextSlot];
      nextSlot = (nextSlot + 1) % kDirectoriesRemembered;
    }
    slot->system = &system;
    slot->path = directory;
    slot->names = std::move(names);
  }
  return found;
}

}  // namespace pellax
