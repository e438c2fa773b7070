// MemorySystem: the tree operations that never follow a link, held
// directories and the walk over the files beneath a directory.
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/memory_system.h"

namespace pellax::testing {

namespace {

// An empty relative stands for the top of the walk, so names there get no leading slash: "" and
// "A" give "A", "UP" and "A" give "UP/A".
std::string below(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// Avoids a doubled slash: "/" and "UP" give "/UP". An empty directory leaves the relative path as
// it is, so it does not turn into an absolute one.
std::string joined(const std::string& directory, const std::string& relative) {
  if (relative.empty()) return directory;
  if (directory.empty() || directory.back() == '/') return directory + relative;
  return directory + "/" + relative;
}

// The regular files of a walk, found all at once, then handed out.
class MemoryPassableFile : public PassableFile {
 public:
  MemoryPassableFile(NodeRef node, std::string shownAs)
      : node_(std::move(node)), shownAs_(std::move(shownAs)) {}
  const std::string& shownAs() const override { return shownAs_; }
  // Reads the node's data as it stands at the call. From a 10-byte file, 4 bytes asked for at
  // offset 8 give 2, and offset 10 or beyond gives 0.
  int64_t readAt(uint64_t offset, char* buffer, size_t size,
                 std::string*) const override {
    // Must come before the subtraction below, which would wrap round to a huge size for an offset
    // past the end.
    if (offset >= node_->data.size()) return 0;
    size_t n = std::min<size_t>(size, node_->data.size() - offset);
    std::copy_n(node_->data.begin() + static_cast<std::ptrdiff_t>(offset), n,
                buffer);
    return static_cast<int64_t>(n);
  }

 private:
  NodeRef node_;
  std::string shownAs_;
};

// The failure stays hidden until every file has been handed out and next returns null, so a caller
// must ask for it after the loop.
class MemoryWalk : public RegularFileWalk {
 public:
  MemoryWalk(std::vector<std::pair<NodeRef, std::string>> files,
             std::string failure)
      : files_(std::move(files)), failure_(std::move(failure)) {}
  std::unique_ptr<PassableFile> next() override {
    if (next_ == files_.size()) {
      failed_ = !failure_.empty();
      return nullptr;
    }
    auto& [node, shown] = files_[next_++];
    return std::make_unique<MemoryPassableFile>(node, shown);
  }
  const std::string& failure() const override {
    return failed_ ? failure_ : none_;
  }

 private:
  std::vector<std::pair<NodeRef, std::string>> files_;
  size_t next_ = 0;
  std::string failure_;
  bool failed_ = false;
  // Stays empty, so that failure can return a reference even when there is nothing to report.
  std::string none_;
};

// Works on the directory's node, not on its path, so a later change of the current directory does
// not move it. The path is taken once, at construction, and serves the failures and nativePath.
class MemoryHeldDirectory : public NativeHeldDirectory {
 public:
  MemoryHeldDirectory(MemorySystem& system, NodeRef directory, ShownPath shown)
      : system_(system),
        directory_(std::move(directory)),
        shown_(std::move(shown)),
        path_(system_.tree().pathOf(*directory_)) {}

  bool list(std::vector<DirectoryEntry>* entries) override {
    // Cleared first, so a listing that fails leaves no old entries behind.
    entries->clear();
    std::vector<std::string> names;
    if (system_.tree().list(*directory_, &names) != 0) return false;
    for (const std::string& name : names) {
      entries->push_back(
          {name, system_.kindOf(*directory_->entries.find(name)->second)});
    }
    return true;
  }
  // Removes throughout the whole subtree, but returns only the names of regular files directly in
  // this directory.
  std::vector<std::string> removeLinksAndSpecialFiles() override {
    system_.sweep(directory_, path_, shown_, "", nullptr);
    std::vector<std::string> names;
    for (const auto& [name, node] : directory_->entries) {
      if (node->kind == NodeKind::kRegular) names.push_back(name);
    }
    return names;
  }
  std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                        size_t headBytes,
                                        uint64_t* entries) override {
    const std::string start(relative);
    NodeRef top = directory_;
    if (!start.empty()) {
      Lookup found = system_.tree().lookup(directory_, start, false);
      if (found.error != 0 || !found.node) {
        system_.fail("opening", joined(path_, start),
                     found.error != 0 ? found.error : ENOENT,
                     shown_.beneath(start));
      }
      // Built by hand rather than through fail, to give the failure the kind kRefused.
      if (found.node->kind != NodeKind::kDirectory) {
        SystemError failure;
        failure.kind = SystemError::Kind::kRefused;
        failure.error = ENOTDIR;
        failure.operation = "opening";
        failure.nativePath = joined(path_, start);
        failure.shownAs = shown_.beneath(start);
        throw failure;
      }
      top = found.node;
    }
    uint64_t met = 0;
    // Sweeping first clears links and special files and opens the subdirectories to their owner.
    // The count includes what is removed: a file, a link and a subdirectory holding one file make
    // 4 entries, but 2 surveyed files.
    system_.sweep(top, path_, shown_, start, &met);
    if (entries) *entries = met;
    std::vector<SurveyedFile> files;
    std::vector<std::pair<NodeRef, std::string>> pending = {{top, start}};
    while (!pending.empty()) {
      // A copy on purpose: pop_back destroys the element, and emplace_back below may move the
      // others.
      auto [directory, at] = pending.back();
      pending.pop_back();
      for (const auto& [name, node] : directory->entries) {
        if (node->kind == NodeKind::kDirectory) {
          pending.emplace_back(node, below(at, name));
        } else if (node->kind == NodeKind::kRegular) {
          // The head is cut to the file's length, so a 3-byte file gives 3 bytes even when
          // headBytes is 16.
          files.push_back({below(at, name), node->data.size(),
                           node->data.substr(0, headBytes)});
        }
      }
    }
    return files;
  }
  // Clears write permission for group and others along with the set-user-ID and set-group-ID bits;
  // mode 06777 becomes 0755.
  void closeToOthers() override {
    // Left as it is where the mode may not be changed (EPERM).
    (void)system_.tree().changeMode(directory_, ".",
                                    directory_->mode & ~uint32_t{06022}, true);
  }
  void empty(const std::vector<FileIdentity>& spare) override {
    // The node can outlive its entry in the tree, so a held directory may already have been
    // deleted. That is reported as a missing directory instead of passing for an empty one.
    if (directory_->removed) {
      SystemError failure;
      failure.kind = SystemError::Kind::kMissingDirectory;
      failure.error = ENOENT;
      failure.operation = "deleting";
      failure.nativePath = path_;
      failure.shownAs = shown_.text;
      throw failure;
    }
    // The shown path starts out empty, which keeps this directory's own shown name out of the
    // failures. What spare lists is left in place, so the directory need not end up empty.
    system_.emptyDirectory(directory_, path_, ShownPath{"", shown_.separator},
                           "", spare);
  }
  // An empty string means the directory has no entries; a failed listing throws, so the two cannot
  // be confused.
  std::string anyEntry() override {
    std::vector<std::string> names;
    int error = system_.tree().list(*directory_, &names);
    if (error != 0) system_.fail("reading", path_, error, shown_.text);
    return names.empty() ? "" : names.front();
  }
  std::string nativePath() override { return path_.empty() ? "." : path_; }

 private:
  MemorySystem& system_;
  NodeRef directory_;
  ShownPath shown_;
  // Must stay declared after system_ and directory_, because its initializer reads both and
  // members are initialized in declaration order.
  std::string path_;
};

}  // namespace

// Adds the owner's bits when one is missing, 0550 becoming 0750. The result of that change is
// ignored, as the permission check at the end decides either way.
bool MemorySystem::openToOwner(const NodeRef& parent, const std::string& name,
                               const MemoryNode& directory) {
  if ((directory.mode & 0700) != 0700) {
    (void)tree_.changeMode(parent, name, directory.mode | 0700, false);
  }
  return tree_.may(directory, 7);
}

// Walks the whole subtree, deletes everything that is neither a directory nor a regular file, and
// throws at the first entry that cannot be handled. Entries removed before that stay removed.
void MemorySystem::sweep(const NodeRef& directory,
                         const std::string& nativePath, const ShownPath& shown,
                         const std::string& relative, uint64_t* entries) {
  // A copy: entries are removed on the way.
  auto children = directory->entries;
  for (const auto& [name, child] : children) {
    const std::string at = below(relative, name);
    // Counted before the kind is looked at, so directories and entries about to be deleted are
    // included.
    if (entries) ++*entries;
    if (child->kind == NodeKind::kDirectory) {
      // Has to happen before the descent, since deleting an entry needs write and search
      // permission on the directory that holds it.
      if (!openToOwner(directory, name, *child)) {
        fail("deleting", joined(nativePath, at), EACCES, shown.beneath(at));
      }
      sweep(child, nativePath, shown, at, entries);
    } else if (child->kind != NodeKind::kRegular) {
      int error = tree_.unlink(directory, name);
      if (error != 0) {
        fail("deleting", joined(nativePath, at), error, shown.beneath(at));
      }
    }
  }
}

// Returns true if anything was kept beneath directory, which tells the caller not to remove
// directory itself. The directory passed in is never removed here.
bool MemorySystem::emptyDirectory(const NodeRef& directory,
                                  const std::string& nativePath,
                                  const ShownPath& shown,
                                  const std::string& relative,
                                  const std::vector<FileIdentity>& spare) {
  // Compares identities, not names, so a spared file is kept wherever in the subtree it lies.
  auto spared = [&](const MemoryNode& node) {
    FileIdentity identity = identityOf(node);
    return std::find(spare.begin(), spare.end(), identity) != spare.end();
  };
  bool keptAny = false;
  // A copy, because the loop removes entries from the directory it goes through.
  auto children = directory->entries;
  for (const auto& [name, child] : children) {
    const std::string at = below(relative, name);
    // Does not return, since fail throws; the lines after each call rely on that.
    auto failed = [&](int error) {
      std::string named = shown.beneath(at);
      fail("deleting", joined(nativePath, at), error,
           named.empty() ? "." : named);
    };
    // Tested before the kind, so a spared directory is kept with all its contents and is not
    // entered.
    if (spared(*child)) {
      keptAny = true;
      continue;
    }
    if (child->kind == NodeKind::kDirectory) {
      if (!openToOwner(directory, name, *child)) failed(EACCES);
      // With only a/b/KEEP spared, the call for b returns true, then the one for a, so both
      // directories stay while their other entries go.
      if (emptyDirectory(child, nativePath, shown, at, spare)) {
        keptAny = true;
        continue;
      }
      int error = tree_.removeDirectory(directory, name);
      if (error != 0) failed(error);
    } else {
      int error = tree_.unlink(directory, name);
      if (error != 0) failed(error);
    }
  }
  return keptAny;
}

void MemorySystem::removeLinksAndSpecialFiles(const std::string& path,
                                              const ShownPath& shown) {
  NodeRef directory;
  int error = tree_.openDirectory(current_, path, false, &directory);
  if (error != 0) fail("deleting", path, error, shown.text);
  sweep(directory, path, shown, "", nullptr);
}

void MemorySystem::removeTree(const std::string& path, const ShownPath& shown) {
  Lookup found = tree_.lookup(current_, path, false);
  // Nothing at the path counts as done, so removing a tree twice is no failure.
  if (found.error == 0 && !found.node) return;
  if (found.error != 0) {
    // As the real system: a directory missing on the way is its errno.
    SystemError failure;
    // The kind keeps its default here, whereas fail would report a missing directory as
    // kMissingDirectory.
    failure.error = found.error;
    failure.operation = "deleting";
    failure.nativePath = path;
    failure.shownAs = shown.text;
    throw failure;
  }
  int error = 0;
  // A link is not of kind directory, so it takes the other branch and is itself unlinked, its
  // target untouched.
  if (found.node->kind == NodeKind::kDirectory) {
    if (!openToOwner(found.parent, found.name, *found.node)) {
      fail("deleting", path, EACCES, shown.text);
    }
    // With no spares nothing can be kept, so the result needs no check and the directory is empty
    // for the removal that follows.
    emptyDirectory(found.node, path, shown, "", {});
    error = tree_.removeDirectory(current_, path);
  } else {
    error = tree_.unlink(current_, path);
  }
  if (error != 0) fail("deleting", path, error, shown.text);
}

// The directory itself stays, whatever happens to its entries. Failures give native paths from
// ".", such as "./A.ZIP".
void MemorySystem::emptyCurrentDirectory(const std::vector<FileIdentity>& spare,
                                         const ShownPath& shown) {
  emptyDirectory(current_, ".", shown, "", spare);
}

std::unique_ptr<NativeHeldDirectory> MemorySystem::holdCurrentDirectory(
    const ShownPath& shown) {
  return std::make_unique<MemoryHeldDirectory>(*this, current_, shown);
}

// Gathers the whole list before returning, so files added to the tree later are not handed out. A
// failure is not thrown but carried in the walk, where it shows after the last file.
std::unique_ptr<RegularFileWalk> MemorySystem::walkRegularFiles(
    const std::string& path, const ShownPath& shown) {
  std::vector<std::pair<NodeRef, std::string>> files;
  NodeRef top;
  int error = tree_.openDirectory(current_, path, false, &top);
  if (error != 0) {
    return std::make_unique<MemoryWalk>(
        std::move(files),
        "cannot open " + shown.text + ": " + errnoText(error));
  }
  // A directory's files in name order, then its subdirectories in turn.
  std::string failure;
  // A std::function, because the lambda has to call itself by name.
  std::function<bool(const NodeRef&, const std::string&)> walk =
      [&](const NodeRef& directory, const std::string& relative) {
        std::vector<std::string> names;
        int listed = tree_.list(*directory, &names);
        // Listing needs only read permission, while reaching the files needs search permission
        // too, so a directory that can be read but not searched stops the walk with EACCES.
        if (listed == 0 && !tree_.may(*directory, 1)) listed = EACCES;
        if (listed != 0) {
          failure = "cannot open " + shown.beneath(relative) + ": " +
                    errnoText(listed);
          return false;
        }
        // Two passes give the order: with A.ZIP, SUB/X and Z.TXT the files come out as A.ZIP,
        // Z.TXT, SUB/X.
        for (const auto& [name, node] : directory->entries) {
          if (node->kind == NodeKind::kRegular) {
            files.emplace_back(node, shown.beneath(below(relative, name)));
          }
        }
        for (const auto& [name, node] : directory->entries) {
          if (node->kind == NodeKind::kDirectory &&
              !walk(node, below(relative, name))) {
            // One directory that cannot be opened ends the whole walk, not just its branch. The
            // files found before it are kept.
            return false;
          }
        }
        return true;
      };
  walk(top, "");
  return std::make_unique<MemoryWalk>(std::move(files), std::move(failure));
}

std::unique_ptr<PassableFile> MemorySystem::openPassableFile(
    const std::string& path, std::string_view shownAs, std::string* failure) {
  NodeRef node;
  int error = tree_.open(current_, path, true, false, false, false, true, false,
                         0, &node);
  // Marks a node that opened but is no regular file; -1 cannot clash with an errno value, which is
  // positive.
  if (error == 0 && node->kind != NodeKind::kRegular) error = -1;
  if (error != 0) {
    *failure = error == -1      ? "not a regular file"
               : error == ELOOP ? "a symbolic link, never followed"
                                : errnoText(error);
    return nullptr;
  }
  // The shown name is copied into a string, as the view's text may be gone before the file object
  // is.
  return std::make_unique<MemoryPassableFile>(node, std::string(shownAs));
}

}  // namespace pellax::testing
