// MemoryTree: what a test uses to build a tree and read it back, with no
// permission checked and nothing recorded.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "testing/memory_tree.h"

namespace pellax::testing {

// Goes down from root_ one component at a time, taking entries as they stand and following no
// link. A missing directory is made with 0755, and only the last one gets the asked mode, even
// when it stood already: "/x/y" with 0700 on an empty tree leaves /x at 0755 and /x/y at 0700.
NodeRef MemoryTree::addDirectory(std::string_view path, uint32_t mode) {
  NodeRef directory = root_;
  for (std::string_view part : componentsOf(path)) {
    auto entry = directory->entries.find(part);
    if (entry == directory->entries.end()) {
      NodeRef made = newNode(NodeKind::kDirectory, 0755);
      made->parent = directory;
      entry = directory->entries.emplace(std::string(part), made).first;
    } else if (!isDirectory(entry->second)) {
      ADD_FAILURE() << "not a directory on the way to " << path;
      return nullptr;
    }
    directory = entry->second;
  }
  directory->mode = mode & 07777;
  return directory;
}

namespace {

// The directory part and the last name of an absolute path.
std::pair<std::string_view, std::string_view> splitLast(std::string_view path) {
  // "/a/f" gives "/a" and "f", "/f" gives "" and "f", and "/a/" gives "/a" and an empty name,
  // which addSpecial turns down.
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"", path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

NodeRef MemoryTree::addFile(std::string_view path, std::string_view contents,
                            uint32_t mode) {
  NodeRef made = addSpecial(path, NodeKind::kRegular);
  if (made) {
    made->data = std::string(contents);
    made->mode = mode & 07777;
  }
  return made;
}

NodeRef MemoryTree::writeFile(std::string_view path,
                              std::string_view contents) {
  // An existing file keeps its node, and so its mode and its other names; only the bytes are
  // replaced.
  NodeRef there = find(path);
  if (!there) return addFile(path, contents);
  if (there->kind != NodeKind::kRegular) {
    ADD_FAILURE() << path << " is no regular file";
    return nullptr;
  }
  there->data = std::string(contents);
  return there;
}

NodeRef MemoryTree::addLink(std::string_view path, std::string_view target) {
  NodeRef made = addSpecial(path, NodeKind::kLink);
  if (made) {
    made->data = std::string(target);
    made->mode = 0777;
  }
  return made;
}

// The common step of addFile and addLink, which put the data and the final mode in afterwards. It
// reports its own failures, so they only pass the null on.
NodeRef MemoryTree::addSpecial(std::string_view path, NodeKind kind) {
  auto [directoryPath, name] = splitLast(path);
  // addDirectory would set the mode of an existing directory: look first.
  NodeRef directory = find(directoryPath.empty() ? "/" : directoryPath);
  if (!directory) directory = addDirectory(directoryPath);
  if (!isDirectory(directory) || name.empty()) {
    ADD_FAILURE() << "cannot add " << path;
    return nullptr;
  }
  NodeRef made = newNode(kind, 0644);
  // emplace leaves an entry of the same name untouched, so a second add is reported and the first
  // node stays.
  auto [entry, added] = directory->entries.emplace(std::string(name), made);
  if (!added) {
    ADD_FAILURE() << path << " exists already";
    return nullptr;
  }
  return made;
}

NodeRef MemoryTree::find(std::string_view path) const {
  // The allowance for links is new for each call. Whatever error the walk ends with becomes
  // nullptr, so the caller cannot tell a missing name from a loop.
  int linksLeft = kMaxLinks;
  Lookup found = walk(root_, path, false, false, &linksLeft);
  return found.error == 0 ? found.node : nullptr;
}

std::string MemoryTree::contents(std::string_view path) const {
  NodeRef node = find(path);
  if (!node || node->kind != NodeKind::kRegular) {
    ADD_FAILURE() << "no regular file at " << path;
    return "";
  }
  return node->data;
}

// Forgets the four records together; the nodes stay as they are.
void MemoryTree::clearRecords() {
  looked_.clear();
  opened_.clear();
  listed_.clear();
  written_.clear();
}

}  // namespace pellax::testing
