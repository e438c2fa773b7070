// MemoryTree: a file system held in memory for tests, with the rules of a
// Linux one: a tree of directories, regular files, symbolic links, FIFOs,
// sockets and devices, each with an identity, a mode, an owner and group, a
// number of names and three times from a clock the test sets; path lookup
// relative to a directory held by the caller (so a held directory keeps
// meaning what it held when it is renamed or removed), with the errno values
// the kernel gives (ENOENT, ENOTDIR, EEXIST, EISDIR, ENOTEMPTY, ELOOP, EPERM,
// EACCES where the modes refuse the caller's user). One file system: a link
// (a second name) is never refused for crossing devices.
//
// Every access is recorded, as a test's look at what the code did: the paths
// looked at (a stat that reached the last component), opened, listed and
// written (created, changed, removed or renamed), each as written, made
// absolute from the directory it was relative to (no link resolved).
//
// A failure is an errno value (0: done). Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pellax::testing {

enum class NodeKind { kRegular, kDirectory, kLink, kFifo, kSocket, kDevice };

struct MemoryNode;
using NodeRef = std::shared_ptr<MemoryNode>;

// One file, directory or other entry. Shared by every name and every open
// handle: a file removed while open stays readable through its handle.
struct MemoryNode {
  NodeKind kind = NodeKind::kRegular;
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission and set-ID bits (07777)
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t names = 0;  // regular and others: the names it has
  int64_t accessedNs = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  std::string data;  // a regular file's bytes; a link's target
  // A directory's entries, in byte order of their names.
  std::map<std::string, NodeRef, std::less<>> entries;
  std::weak_ptr<MemoryNode> parent;  // a directory's, for ".."
  bool removed = false;              // a directory no longer in the tree
};

// What a lookup found: the node (null when nothing stands under the last
// name), the directory that holds the last name, and that name.
struct Lookup {
  int error = 0;  // ENOENT on the way, ENOTDIR, ELOOP, EACCES, ENAMETOOLONG
  NodeRef node;
  NodeRef parent;
  std::string name;
};

// What stat gives.
struct NodeFacts {
  NodeKind kind = NodeKind::kRegular;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  uint64_t links = 0;  // a directory: 2 and one for each subdirectory
  uint64_t size = 0;
  int64_t accessedNs = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};

class MemoryTree {
 public:
  // The device number every node has.
  static constexpr uint64_t kDevice = 0x4D45;

  // An empty root directory "/" (mode 0755, owner and group 0); the caller
  // is root and the clock at 1,000,000,000 ns.
  MemoryTree();
  MemoryTree(const MemoryTree&) = delete;
  MemoryTree& operator=(const MemoryTree&) = delete;

  NodeRef root() const { return root_; }

  // The user and group that every later access is checked as. 0 (root)
  // passes every read, write and search check; to execute a file root
  // needs one execute bit, as on Linux.
  void setUser(uint32_t user, uint32_t group);
  uint32_t user() const { return user_; }
  uint32_t group() const { return group_; }
  // New nodes are owned by the caller's user and group; those made through
  // the changes below lose the mode bits of the mask (022 at the start).
  void setUmask(uint32_t mask) { umask_ = mask; }

  // The clock: every change stamps its node with this time.
  void setClockNs(int64_t ns) { nowNs_ = ns; }
  void advanceClockNs(int64_t ns) { nowNs_ += ns; }
  int64_t clockNs() const { return nowNs_; }

  // True when the caller may do what mask asks (4 read, 2 write, 1 search
  // or execute) to node, as its mode says for the caller's user.
  bool may(const MemoryNode& node, uint32_t mask) const;

  // --- Lookup ---

  // Walks path from at (an absolute path from the root; at null: the root).
  // Symbolic links on the way are followed (40 at most: ELOOP), the last
  // component's only with followLast; a trailing "/" asks for a directory
  // and follows. "." and ".." are taken as the kernel takes them (".." of
  // the root is the root). Needs search permission on every directory
  // passed. Records nothing.
  Lookup lookup(const NodeRef& at, std::string_view path,
                bool followLast) const;

  // lookup, then stat of what it found; the path is recorded as looked at.
  int stat(const NodeRef& at, std::string_view path, bool followLast,
           NodeFacts* facts);
  NodeFacts factsOf(const MemoryNode& node) const;

  // --- Changes: each records the path as written, 0 or an errno ---

  // A new directory, its mode less the umask's bits unless exactMode;
  // EEXIST when anything stands there (a link too).
  int makeDirectory(const NodeRef& at, std::string_view path, uint32_t mode,
                    bool exactMode = false);
  // Opens or creates a regular file as open(2) would with O_CREAT (create),
  // O_EXCL (exclusive: EEXIST for anything there, a link never followed),
  // O_NOFOLLOW (noFollow: ELOOP for a link), O_TRUNC (truncate), checking
  // read and write permission as asked. A FIFO, socket or device opened
  // gives the node (the caller decides); a directory opened for writing is
  // EISDIR. Records the path as opened (and written when created or cut).
  int open(const NodeRef& at, std::string_view path, bool read, bool write,
           bool create, bool exclusive, bool noFollow, bool truncate,
           uint32_t mode, NodeRef* opened);
  // Opens a directory (O_DIRECTORY): ENOTDIR for anything else, ELOOP for a
  // link in the last component with noFollow. Records nothing.
  int openDirectory(const NodeRef& at, std::string_view path, bool noFollow,
                    NodeRef* opened);
  // unlink(2): EISDIR for a directory; write permission on its directory.
  int unlink(const NodeRef& at, std::string_view path);
  // rmdir(2): ENOTDIR, ENOTEMPTY, EBUSY for the root.
  int removeDirectory(const NodeRef& at, std::string_view path);
  // rename(2), with its rules: EISDIR (a directory over a file), ENOTDIR
  // (a file over a directory), ENOTEMPTY, EINVAL (a directory into itself);
  // the same node under both names does nothing.
  int rename(const NodeRef& fromAt, std::string_view from, const NodeRef& toAt,
             std::string_view to);
  // link(2): EEXIST, EPERM for a directory; never follows a link at from.
  int link(const NodeRef& fromAt, std::string_view from, const NodeRef& toAt,
           std::string_view to);
  // symlink(2): a link holding target; EEXIST when anything stands there.
  int symlink(std::string_view target, const NodeRef& at,
              std::string_view path);
  // mknod(2) of a FIFO, socket or device.
  int makeSpecial(NodeKind kind, const NodeRef& at, std::string_view path,
                  uint32_t mode);
  // chmod(2) (followLast) or fchmodat with AT_SYMLINK_NOFOLLOW; only the
  // owner or root: EPERM.
  int changeMode(const NodeRef& at, std::string_view path, uint32_t mode,
                 bool followLast);
  // chown(2) or lchown(2); only root: EPERM. Takes set-ID bits off a
  // regular file, as Linux does.
  int changeOwner(const NodeRef& at, std::string_view path, uint32_t owner,
                  uint32_t group, bool followLast);

  // --- Files opened ---

  // Up to n bytes at offset into *out; permission was checked at the open.
  void readAt(MemoryNode& file, uint64_t offset, size_t n, std::string* out);
  // Writes at offset (growing the file with zeros to it), stamping it.
  void writeAt(MemoryNode& file, uint64_t offset, std::string_view bytes);
  void truncate(MemoryNode& file, uint64_t size);

  // --- Directories ---

  // The names in the directory, in byte order ("." and ".." left out);
  // EACCES without read permission. Records the directory as listed.
  int list(const MemoryNode& directory, std::vector<std::string>* names);

  // --- Building a tree for a test (nothing recorded; fails the test) ---

  // A regular file with its directories (0755), mode 0644 unless given.
  NodeRef addFile(std::string_view path, std::string_view contents,
                  uint32_t mode = 0644);
  // The regular file at the path holds contents from now on: an existing
  // one keeps its identity and mode, a missing one is added as addFile adds.
  NodeRef writeFile(std::string_view path, std::string_view contents);
  NodeRef addDirectory(std::string_view path, uint32_t mode = 0755);
  NodeRef addLink(std::string_view path, std::string_view target);
  NodeRef addSpecial(std::string_view path, NodeKind kind);
  // What stands at the absolute path, no link followed at its end; null
  // for nothing.
  NodeRef find(std::string_view path) const;
  // The contents of the regular file at the path ("" with a test failure
  // when there is none).
  std::string contents(std::string_view path) const;

  // The absolute path of a node as it stands now (the first of its names,
  // for a file of several names; "" for one that is no longer in the tree).
  std::string pathOf(const MemoryNode& node) const;

  // True for a node that is a directory (false for none).
  static bool isDirectory(const NodeRef& node) {
    return node && node->kind == NodeKind::kDirectory;
  }

  // --- What was done ---
  const std::vector<std::string>& looked() const { return looked_; }
  const std::vector<std::string>& opened() const { return opened_; }
  const std::vector<std::string>& listed() const { return listed_; }
  const std::vector<std::string>& written() const { return written_; }
  void clearRecords();

 private:
  // As the kernel allows: 40 links followed in one lookup.
  static constexpr int kMaxLinks = 40;
  // The components of a path, empty ones (from "//" and a trailing "/")
  // dropped.
  static std::vector<std::string_view> componentsOf(std::string_view path);
  NodeRef newNode(NodeKind kind, uint32_t mode);
  // Looks up the directory that holds path's last component, for a change
  // there: the parent must exist, be a directory, and let the caller write
  // and search it.
  Lookup lookupForChange(const NodeRef& at, std::string_view path,
                         bool followLast) const;
  // lookup's walk, with the links it may still follow and whether the
  // caller's permissions are checked.
  Lookup walk(const NodeRef& at, std::string_view path, bool followLast,
              bool checkAccess, int* linksLeft) const;
  void touchDirectory(MemoryNode& directory);
  // The path as written, made absolute from at: what the records hold.
  std::string where(const NodeRef& at, std::string_view path) const;
  bool isInside(const MemoryNode& node, const MemoryNode& directory) const;

  NodeRef root_;
  uint64_t nextInode_ = 2;
  uint32_t user_ = 0;
  uint32_t group_ = 0;
  uint32_t umask_ = 022;
  int64_t nowNs_ = 1'000'000'000;
  std::vector<std::string> looked_;
  std::vector<std::string> opened_;
  std::vector<std::string> listed_;
  std::vector<std::string> written_;
};

}  // namespace pellax::testing
