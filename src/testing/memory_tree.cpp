/*
 * Resolves paths over a tree of shared nodes and applies file system calls to it. A path operation
 * first gets from walk, through lookup or lookupForChange, a node, the directory holding it and
 * its name there. It makes its checks on these before altering any entry, so a refused call leaves
 * the tree as it was. A change then edits the parent's entries, keeps names, parent and removed in
 * step with them, and stamps times from nowNs_. Callers may hold nodes too, so a node can outlive
 * its last entry; reads and writes on such a handle check no permission.
 */
#include "testing/memory_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>

namespace pellax::testing {

namespace {

// As the kernel allows: 255 bytes a name.
constexpr size_t kMaxName = 255;

// The values of one octal digit of a mode, so a mask can be compared directly with three mode bits
// shifted down.
constexpr uint32_t kRead = 4;
constexpr uint32_t kWrite = 2;
constexpr uint32_t kSearch = 1;

}  // namespace

// The parts are views into path, so they must not outlive its characters. "/a//b/" gives "a" and
// "b": wherever two slashes meet, or one ends the path, end equals start and nothing is added.
std::vector<std::string_view> MemoryTree::componentsOf(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    // At the last component end is path.size(), so start passes the size and the loop ends.
    start = end + 1;
  }
  return parts;
}

MemoryTree::MemoryTree() {
  root_ = newNode(NodeKind::kDirectory, 0755);
  root_->owner = 0;
  root_->group = 0;
}

void MemoryTree::setUser(uint32_t user, uint32_t group) {
  user_ = user;
  group_ = group;
}

// The node is not in the tree yet: the caller must add the entry and, for a directory, set parent.
NodeRef MemoryTree::newNode(NodeKind kind, uint32_t mode) {
  auto node = std::make_shared<MemoryNode>();
  node->kind = kind;
  node->inode = nextInode_++;
  node->mode = mode & 07777;
  node->owner = user_;
  node->group = group_;
  // A node that is not a directory starts at 1 for the entry its caller is about to add.
  // Directories don't use this count; factsOf works out their links from their entries.
  node->names = kind == NodeKind::kDirectory ? 0 : 1;
  node->accessedNs = node->modifiedNs = node->changedNs = nowNs_;
  return node;
}

bool MemoryTree::may(const MemoryNode& node, uint32_t mask) const {
  if (user_ == 0) {
    // Root reads, writes and searches anything; it executes a file only
    // when some execute bit is set.
    if ((mask & kSearch) && node.kind != NodeKind::kDirectory) {
      return (node.mode & 0111) != 0;
    }
    return true;
  }
  // Just one class of bits applies, the owner's before the group's, even when a later class would
  // allow more. With mode 0604, a caller in the group who is not the owner gets 0 and can't read,
  // though others can.
  uint32_t bits = node.mode & 07;
  if (node.owner == user_) {
    bits = (node.mode >> 6) & 07;
  } else if (node.group == group_) {
    bits = (node.mode >> 3) & 07;
  }
  return (bits & mask) == mask;
}

Lookup MemoryTree::lookup(const NodeRef& at, std::string_view path,
                          bool followLast) const {
  // One budget for the whole lookup: walk passes the pointer on when it calls itself, so links met
  // inside link targets count too.
  int linksLeft = kMaxLinks;
  return walk(at, path, followLast, true, &linksLeft);
}

Lookup MemoryTree::walk(const NodeRef& at, std::string_view path,
                        bool followLast, bool checkAccess,
                        int* linksLeft) const {
  Lookup found;
  if (path.empty()) {
    found.error = ENOENT;
    return found;
  }
  NodeRef directory = (path.front() == '/' || !at) ? root_ : at;
  std::vector<std::string_view> parts = componentsOf(path);
  const bool trailingSlash = path.back() == '/';
  // A path that isn't empty but has no components holds only slashes.
  if (parts.empty()) {  // "/" or "//"
    found.node = root_;
    found.parent = root_;
    found.name = "/";
    return found;
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string_view part = parts[i];
    const bool last = i + 1 == parts.size();
    // An earlier component may have led to a file: in "file/x" this stops the walk at "x" with
    // ENOTDIR.
    if (!isDirectory(directory)) {
      found.error = ENOTDIR;
      return found;
    }
    if (checkAccess && !may(*directory, kSearch)) {
      found.error = EACCES;
      return found;
    }
    if (part.size() > kMaxName) {
      found.error = ENAMETOOLONG;
      return found;
    }
    NodeRef node;
    if (part == ".") {
      node = directory;
    } else if (part == "..") {
      // The root has no parent set, so it has to be answered here and not through the weak
      // pointer.
      node = directory == root_ ? root_ : directory->parent.lock();
    } else if (!directory->removed) {
      auto entry = directory->entries.find(part);
      if (entry != directory->entries.end()) node = entry->second;
    }
    // A removed directory still answers to "." but to no other name, not even "..", although its
    // parent pointer may still be set.
    if (directory->removed && part != ".") node = nullptr;
    NodeRef parent = directory;
    std::string name(part);
    // A link left unfollowed is returned as the node itself, which is how unlink and rename act on
    // the link and not on its target.
    if (node && node->kind == NodeKind::kLink &&
        (!last || followLast || trailingSlash)) {
      // With 40 to start, the 40th link brings the count to 0 and passes; the 41st makes it -1 and
      // fails.
      if (--*linksLeft < 0) {
        found.error = ELOOP;
        return found;
      }
      // A relative target starts at the directory that holds the link, not at the caller's at; an
      // absolute one restarts from the root inside the call.
      Lookup target = walk(directory, node->data, true, checkAccess, linksLeft);
      if (target.error != 0) return target;
      if (!target.node && !last) {
        found.error = ENOENT;
        return found;
      }
      // Parent and name become the target's as well. When a link "l" holds "d/new" and "new" is
      // missing, the result has a null node, parent "d" and name "new", so an open that creates
      // makes the file where the link points.
      node = target.node;
      parent = target.parent;
      name = target.name;
    }
    if (!node && !last) {
      found.error = ENOENT;
      return found;
    }
    if (last) {
      // A missing last component passes even with a trailing slash, so makeDirectory accepts
      // "new/"; open turns that case down itself.
      if (node && trailingSlash && !isDirectory(node)) {
        found.error = ENOTDIR;
        return found;
      }
      found.node = node;
      found.parent = parent;
      found.name = std::move(name);
      return found;
    }
    directory = node;
  }
  return found;
}

Lookup MemoryTree::lookupForChange(const NodeRef& at, std::string_view path,
                                   bool followLast) const {
  Lookup found = lookup(at, path, followLast);
  // On an error parent may be null, so it must not be touched before this return.
  if (found.error != 0) return found;
  // A directory held after its removal takes no new entries; they could never be reached from the
  // root.
  if (found.parent->removed) {
    found.error = ENOENT;
  } else if (!may(*found.parent, kWrite | kSearch)) {
    found.error = EACCES;
  }
  return found;
}

NodeFacts MemoryTree::factsOf(const MemoryNode& node) const {
  NodeFacts facts;
  facts.kind = node.kind;
  facts.device = kDevice;
  facts.inode = node.inode;
  facts.mode = node.mode;
  facts.owner = node.owner;
  facts.group = node.group;
  facts.accessedNs = node.accessedNs;
  facts.modifiedNs = node.modifiedNs;
  facts.changedNs = node.changedNs;
  if (node.kind == NodeKind::kDirectory) {
    // A directory with two subdirectories and one file reports 4 links: 2, and one for each
    // subdirectory.
    facts.links = 2 + static_cast<uint64_t>(std::count_if(
                          node.entries.begin(), node.entries.end(),
                          [](const auto& e) { return isDirectory(e.second); }));
    facts.size = 4096;
  } else {
    facts.links = node.names;
    facts.size = node.data.size();
  }
  return facts;
}

int MemoryTree::stat(const NodeRef& at, std::string_view path, bool followLast,
                     NodeFacts* facts) {
  Lookup found = lookup(at, path, followLast);
  // Recorded before the null test, so a stat of a missing last name counts as looked at, while one
  // that failed on the way does not.
  if (found.error == 0) looked_.push_back(where(at, path));
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  *facts = factsOf(*found.node);
  return 0;
}

// Call this after a directory's entries change; writing to a file inside it doesn't stamp it.
void MemoryTree::touchDirectory(MemoryNode& directory) {
  directory.modifiedNs = directory.changedNs = nowNs_;
}

std::string MemoryTree::where(const NodeRef& at, std::string_view path) const {
  if (!path.empty() && path.front() == '/') return std::string(path);
  std::string directory = at ? pathOf(*at) : "/";
  // The root's "/" is emptied so that "a" under it becomes "/a" and not "//a".
  if (directory == "/") directory.clear();
  return directory + "/" + std::string(path);
}

// A directory is found by climbing its parents, looking in each for the entry that points to the
// node. An empty result anywhere above makes the whole result empty, since that ancestor is no
// longer in the tree.
std::string MemoryTree::pathOf(const MemoryNode& node) const {
  if (&node == root_.get()) return "/";
  if (node.kind == NodeKind::kDirectory) {
    NodeRef parent = node.parent.lock();
    if (node.removed || !parent) return "";
    for (const auto& [name, child] : parent->entries) {
      if (child.get() == &node) {
        std::string above = pathOf(*parent);
        if (above.empty()) return "";
        return (above == "/" ? "" : above) + "/" + name;
      }
    }
    return "";
  }
  // A file keeps no parent: the first name met in a walk of the tree.
  std::vector<std::pair<NodeRef, std::string>> pending = {{root_, ""}};
  while (!pending.empty()) {
    // This must be a copy: pop_back destroys the element and emplace_back below may move the rest.
    // The last directory added is searched first, so a file named in both "/a" and "/b" is
    // reported under "/b".
    auto [directory, path] = pending.back();
    pending.pop_back();
    for (const auto& [name, child] : directory->entries) {
      if (child.get() == &node) return path + "/" + name;
      if (isDirectory(child)) pending.emplace_back(child, path + "/" + name);
    }
  }
  return "";
}

// A directory counts as inside itself. The climb goes by parent pointers, so node must be a
// directory; files have none set.
bool MemoryTree::isInside(const MemoryNode& node,
                          const MemoryNode& directory) const {
  const MemoryNode* at = &node;
  while (at) {
    if (at == &directory) return true;
    if (at == root_.get()) return false;
    NodeRef parent = at->parent.lock();
    at = parent.get();
  }
  return false;
}

int MemoryTree::makeDirectory(const NodeRef& at, std::string_view path,
                              uint32_t mode, bool exactMode) {
  Lookup found = lookupForChange(at, path, false);
  if (found.error != 0) return found.error;
  if (found.node) return EEXIST;
  NodeRef made =
      newNode(NodeKind::kDirectory, exactMode ? mode : mode & ~umask_);
  // Both directions are needed: the entry lets walk go down, the parent pointer serves "..",
  // pathOf and isInside.
  made->parent = found.parent;
  found.parent->entries.emplace(found.name, made);
  touchDirectory(*found.parent);
  written_.push_back(where(at, path));
  return 0;
}

int MemoryTree::open(const NodeRef& at, std::string_view path, bool read,
                     bool write, bool create, bool exclusive, bool noFollow,
                     bool truncate, uint32_t mode, NodeRef* opened) {
  // With create and exclusive a link is left unfollowed, so even one whose target is missing is
  // found as a node and gives EEXIST.
  const bool follow = !noFollow && !(create && exclusive);
  Lookup found = lookup(at, path, follow);
  if (found.error != 0) return found.error;
  if (!found.node) {
    if (!create) return ENOENT;
    if (path.back() == '/') return EISDIR;
    // The checks of lookupForChange are made here instead, because opening an existing file needs
    // no write permission on its directory.
    if (found.parent->removed) return ENOENT;
    if (!may(*found.parent, kWrite | kSearch)) return EACCES;
    // The new node's mode is not checked against read and write, so a file created with mode 0 can
    // still be opened for writing by this call.
    NodeRef made = newNode(NodeKind::kRegular, mode & ~umask_);
    found.parent->entries.emplace(found.name, made);
    touchDirectory(*found.parent);
    opened_.push_back(where(at, path));
    written_.push_back(where(at, path));
    *opened = made;
    return 0;
  }
  NodeRef& node = found.node;
  if (create && exclusive) return EEXIST;
  // A link gets this far only when noFollow is set, since a followed lookup ends at something that
  // is not a link.
  if (node->kind == NodeKind::kLink) return ELOOP;
  if (node->kind == NodeKind::kDirectory && write) return EISDIR;
  if ((read && !may(*node, kRead)) || (write && !may(*node, kWrite))) {
    return EACCES;
  }
  opened_.push_back(where(at, path));
  if (truncate && write && node->kind == NodeKind::kRegular) {
    node->data.clear();
    node->modifiedNs = node->changedNs = nowNs_;
    written_.push_back(where(at, path));
  }
  *opened = node;
  return 0;
}

int MemoryTree::openDirectory(const NodeRef& at, std::string_view path,
                              bool noFollow, NodeRef* opened) {
  Lookup found = lookup(at, path, !noFollow);
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  // Tested before the next line, which would report a link as ENOTDIR.
  if (found.node->kind == NodeKind::kLink) return ELOOP;
  if (!isDirectory(found.node)) return ENOTDIR;
  if (!may(*found.node, kRead)) return EACCES;
  *opened = found.node;
  return 0;
}

int MemoryTree::unlink(const NodeRef& at, std::string_view path) {
  Lookup found = lookupForChange(at, path, false);
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  if (isDirectory(found.node)) return EISDIR;
  written_.push_back(where(at, path));
  found.parent->entries.erase(found.name);
  // Handles still share the node and its data; factsOf on one of them shows the lower count, 0
  // after the last name goes.
  --found.node->names;
  found.node->changedNs = nowNs_;
  touchDirectory(*found.parent);
  return 0;
}

int MemoryTree::removeDirectory(const NodeRef& at, std::string_view path) {
  Lookup found = lookupForChange(at, path, false);
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  // The root comes back under the name "/", which is not a key in any entries map, so it has to be
  // refused before the erase.
  if (found.node == root_) return EBUSY;
  if (!isDirectory(found.node)) return ENOTDIR;
  // "." and ".." are not keys in entries either, so erasing by them would remove nothing while the
  // node was marked removed.
  if (found.name == ".") return EINVAL;
  if (found.name == ".." || !found.node->entries.empty()) return ENOTEMPTY;
  // Recorded before the removal: if at is the very directory being removed, pathOf would give ""
  // for it afterwards.
  written_.push_back(where(at, path));
  found.parent->entries.erase(found.name);
  // Those who hold the directory now find it empty, and lookupForChange refuses changes in it.
  found.node->removed = true;
  touchDirectory(*found.parent);
  return 0;
}

int MemoryTree::rename(const NodeRef& fromAt, std::string_view from,
                       const NodeRef& toAt, std::string_view to) {
  Lookup source = lookupForChange(fromAt, from, false);
  if (source.error != 0) return source.error;
  if (!source.node) return ENOENT;
  Lookup target = lookupForChange(toAt, to, false);
  if (target.error != 0) return target.error;
  if (source.node == root_ || target.node == root_) return EBUSY;
  if (source.name == "." || source.name == ".." || target.name == "." ||
      target.name == "..") {
    return EBUSY;
  }
  // Two names of one file: both stay, and nothing is stamped or recorded.
  if (target.node == source.node) return 0;
  if (isDirectory(source.node)) {
    // Moving "/a" to "/a/b/c" is caught because "/a/b" climbs to "/a". Without this the directory
    // would hang below itself, cut off from the root.
    if (isInside(*target.parent, *source.node)) return EINVAL;
    if (target.node && !isDirectory(target.node)) return ENOTDIR;
    if (target.node && !target.node->entries.empty()) return ENOTEMPTY;
  } else if (isDirectory(target.node)) {
    return EISDIR;
  }
  // Both paths are taken before the move, since fromAt or toAt may lie inside the directory being
  // moved and its own path would change.
  written_.push_back(where(fromAt, from));
  written_.push_back(where(toAt, to));
  if (target.node) {
    // What is replaced leaves the tree as removeDirectory or unlink would leave it: a directory is
    // marked removed, another node loses a name.
    if (isDirectory(target.node)) {
      target.node->removed = true;
    } else {
      --target.node->names;
      target.node->changedNs = nowNs_;
    }
  }
  NodeRef moved = source.node;
  source.parent->entries.erase(source.name);
  target.parent->entries.insert_or_assign(target.name, moved);
  // Without this, ".." and pathOf would still go through the old parent.
  if (isDirectory(moved)) moved->parent = target.parent;
  moved->changedNs = nowNs_;
  touchDirectory(*source.parent);
  touchDirectory(*target.parent);
  return 0;
}

int MemoryTree::link(const NodeRef& fromAt, std::string_view from,
                     const NodeRef& toAt, std::string_view to) {
  // Plain lookup, since the source's directory isn't changed and needs no write permission.
  Lookup source = lookup(fromAt, from, false);
  if (source.error != 0) return source.error;
  if (!source.node) return ENOENT;
  if (isDirectory(source.node)) return EPERM;
  Lookup target = lookupForChange(toAt, to, false);
  if (target.error != 0) return target.error;
  if (target.node) return EEXIST;
  target.parent->entries.emplace(target.name, source.node);
  // The count must follow each entry added or erased, because factsOf reports it as links.
  ++source.node->names;
  source.node->changedNs = nowNs_;
  touchDirectory(*target.parent);
  written_.push_back(where(toAt, to));
  return 0;
}

int MemoryTree::symlink(std::string_view target, const NodeRef& at,
                        std::string_view path) {
  Lookup found = lookupForChange(at, path, false);
  if (found.error != 0) return found.error;
  if (found.node) return EEXIST;
  NodeRef made = newNode(NodeKind::kLink, 0777);
  // The target is kept as text and not looked up, so it may name something missing; walk resolves
  // it at each use.
  made->data = std::string(target);
  found.parent->entries.emplace(found.name, made);
  touchDirectory(*found.parent);
  written_.push_back(where(at, path));
  return 0;
}

int MemoryTree::makeSpecial(NodeKind kind, const NodeRef& at,
                            std::string_view path, uint32_t mode) {
  Lookup found = lookupForChange(at, path, false);
  if (found.error != 0) return found.error;
  if (found.node) return EEXIST;
  found.parent->entries.emplace(found.name, newNode(kind, mode & ~umask_));
  touchDirectory(*found.parent);
  written_.push_back(where(at, path));
  return 0;
}

int MemoryTree::changeMode(const NodeRef& at, std::string_view path,
                           uint32_t mode, bool followLast) {
  Lookup found = lookup(at, path, followLast);
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  // Reached when followLast is false and the path has no trailing slash; otherwise the link has
  // been followed.
  if (found.node->kind == NodeKind::kLink) return EOPNOTSUPP;
  if (user_ != 0 && user_ != found.node->owner) return EPERM;
  found.node->mode = mode & 07777;
  found.node->changedNs = nowNs_;
  written_.push_back(where(at, path));
  return 0;
}

int MemoryTree::changeOwner(const NodeRef& at, std::string_view path,
                            uint32_t owner, uint32_t group, bool followLast) {
  Lookup found = lookup(at, path, followLast);
  if (found.error != 0) return found.error;
  if (!found.node) return ENOENT;
  if (user_ != 0) return EPERM;
  MemoryNode& node = *found.node;
  node.owner = owner;
  node.group = group;
  if (node.kind != NodeKind::kDirectory && node.kind != NodeKind::kLink) {
    // 06755 becomes 0755. 02644 stays as it is, because the set-group-ID bit goes only when group
    // execute (010) is set.
    node.mode &= ~04000u;
    if (node.mode & 010) node.mode &= ~02000u;
  }
  node.changedNs = nowNs_;
  written_.push_back(where(at, path));
  return 0;
}

void MemoryTree::readAt(MemoryNode& file, uint64_t offset, size_t n,
                        std::string* out) {
  out->clear();
  // std::string::assign throws for an offset past the end, so such reads return empty here. It
  // cuts n to what is left: 5 bytes at offset 8 of a 10-byte file give 2.
  if (offset >= file.data.size()) return;
  out->assign(file.data, offset, n);
}

void MemoryTree::writeAt(MemoryNode& file, uint64_t offset,
                         std::string_view bytes) {
  // Writing 2 bytes at offset 5 of a 3-byte file grows it to 7, with zeros at 3 and 4. A write
  // within the file keeps the bytes after it.
  if (file.data.size() < offset + bytes.size()) {
    file.data.resize(offset + bytes.size(), '\0');
  }
  std::copy(bytes.begin(), bytes.end(), file.data.begin() + offset);
  file.modifiedNs = file.changedNs = nowNs_;
  std::string path = pathOf(file);
  // A run of writes to one path is recorded once; a record of another path in between starts a new
  // one.
  if (written_.empty() || written_.back() != path) written_.push_back(path);
}

void MemoryTree::truncate(MemoryNode& file, uint64_t size) {
  // Cuts the tail or grows with zeros; the bytes before the smaller of the two sizes stay.
  file.data.resize(size, '\0');
  file.modifiedNs = file.changedNs = nowNs_;
  written_.push_back(pathOf(file));
}

int MemoryTree::list(const MemoryNode& directory,
                     std::vector<std::string>* names) {
  names->clear();
  if (directory.kind != NodeKind::kDirectory) return ENOTDIR;
  if (!may(directory, kRead)) return EACCES;
  // A refused listing is not recorded. A removed directory is, as "", since it has no path any
  // more.
  listed_.push_back(pathOf(directory));
  if (directory.removed) return 0;
  for (const auto& entry : directory.entries) names->push_back(entry.first);
  return 0;
}

}  // namespace pellax::testing
