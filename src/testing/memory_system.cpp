// MemorySystem: files, entries, directories and locks. The trees and held
// directories are in memory_system_trees.cpp, programs, sockets, the
// console and the process in memory_system_programs.cpp.
#include "testing/memory_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/native_path.h"

namespace pellax::testing {

namespace {

// An open regular file: a node, a position and what the open allows.
class MemoryFile : public NativeFile {
 public:
  MemoryFile(MemorySystem& system, NodeRef node, std::string path, bool read,
             bool write, bool append)
      : system_(system),
        node_(std::move(node)),
        path_(std::move(path)),
        read_(read),
        write_(write),
        append_(append) {
    // The stamp is taken once, at the open: stamp() keeps giving these facts even after writes or
    // a truncation through this same object.
    stamp_.identity = system_.identityOf(*node_);
    stamp_.size = node_->data.size();
    stamp_.modifiedNs = node_->modifiedNs;
    stamp_.changedNs = node_->changedNs;
    stamp_.takenNs = system_.tree().clockNs();
  }
  // The lock table knows a holder by its address alone, so the entry must go with the object; a
  // later object at the same address would otherwise pass for the holder.
  ~MemoryFile() override { system_.releaseLock(node_, this); }

  // Moves the position by the bytes given, not by n: at position 8 of a 10-byte file, a read of 5
  // gives 2 and leaves the position at 10.
  size_t read(char* buf, size_t n) override {
    std::string bytes = readBytes(position_, n);
    std::copy(bytes.begin(), bytes.end(), buf);
    position_ += bytes.size();
    return bytes.size();
  }
  // All or nothing: a record that runs past the end throws before buf is touched. The position
  // used by read and write stays where it was.
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    std::string bytes = readBytes(offset, n);
    if (bytes.size() < n) {
      SystemError error;
      error.kind = SystemError::Kind::kReadPastEnd;
      error.operation = "reading";
      error.nativePath = path_;
      throw error;
    }
    std::copy(bytes.begin(), bytes.end(), buf);
  }
  void write(const char* data, size_t n) override {
    checkWritable("writing");
    // An appending write ignores the position but still moves it: 4 bytes added to a 10-byte file
    // go to offset 10 and leave the position at 14, where the next read starts.
    uint64_t offset = append_ ? node_->data.size() : position_;
    system_.tree().writeAt(*node_, offset, std::string_view(data, n));
    position_ = offset + n;
  }
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    checkWritable("writing");
    // As Linux's pwrite on a file opened to append: at the end whatever the
    // offset.
    if (append_) offset = node_->data.size();
    system_.tree().writeAt(*node_, offset, std::string_view(data, n));
  }
  uint64_t size() override { return node_->data.size(); }
  // EINVAL for a file not open for writing is what ftruncate gives. The position is not moved,
  // even when it now lies past the end.
  void truncate(uint64_t size) override {
    if (closed_) system_.fail("truncating", path_, EBADF);
    if (!write_) system_.fail("truncating", path_, EINVAL);
    system_.tree().truncate(*node_, size);
  }
  // The node is kept, so size() and stamp() still answer after this. The destructor releases the
  // lock a second time, which releaseLock takes as nothing to do.
  void close() override {
    closed_ = true;
    system_.releaseLock(node_, this);
  }
  void lockWhole(LockMode mode, const LockWait& wait) override {
    if (closed_) system_.fail("locking", path_, EBADF);
    // As with fcntl locks, an exclusive lock needs a file open for writing and a shared one a file
    // open for reading.
    if ((mode == LockMode::kExclusive && !write_) ||
        (mode == LockMode::kShared && !read_)) {
      SystemError error;
      error.kind = SystemError::Kind::kRefused;
      error.error = EBADF;
      error.operation = "locking";
      error.nativePath = path_;
      throw error;
    }
    if (system_.takeLock(node_, this, mode, wait.waiting, path_)) return;
    SystemError error;
    error.kind = SystemError::Kind::kLockTimedOut;
    error.operation = "locking";
    error.nativePath = path_;
    error.cause = "another process held a lock on it for " +
                  std::to_string(wait.seconds) +
                  (wait.seconds == 1 ? " second" : " seconds");
    // Plays the time the wait would have taken: a bound of 30 seconds moves the monotonic clock on
    // by 30000 ms. The widening to 64 bits comes before the multiplication, so a long bound does
    // not overflow.
    system_.setMonotonicMilliseconds(system_.monotonicMilliseconds() +
                                     int64_t{wait.seconds} * 1000);
    throw error;
  }
  void unlock() override { system_.releaseLock(node_, this); }
  void syncData() override {
    if (closed_) system_.fail("writing", path_, EBADF);
    // Counted under the path as it was given to openFile, so syncsOf must be asked with the same
    // spelling.
    system_.countSync(path_);
  }
  FileStamp stamp() const override { return stamp_; }
  const std::string& path() const override { return path_; }

 private:
  std::string readBytes(uint64_t offset, size_t n) {
    if (closed_ || !read_) system_.fail("reading", path_, EBADF);
    std::string bytes;
    system_.tree().readAt(*node_, offset, n, &bytes);
    return bytes;
  }
  void checkWritable(const char* operation) {
    // Closed is tested first, because it has an error kind of its own; a file that is open but
    // only for reading fails with EACCES instead.
    if (closed_) {
      SystemError error;
      error.kind = SystemError::Kind::kNotOpenForOutput;
      error.operation = operation;
      error.nativePath = path_;
      throw error;
    }
    if (!write_) system_.fail(operation, path_, EACCES);
  }

  // A plain reference, used even in the destructor: the system must outlive every file it hands
  // out.
  MemorySystem& system_;
  NodeRef node_;
  std::string path_;
  bool read_;
  bool write_;
  bool append_;
  bool closed_ = false;
  uint64_t position_ = 0;
  FileStamp stamp_;
};

// A directory lock, held until the object goes.
class MemoryDirectoryLock : public Lock {
 public:
  // Takes no lock itself. lockDirectory makes the object first and then passes its address to
  // takeLock as the holder.
  MemoryDirectoryLock(MemorySystem& system, NodeRef node)
      : system_(system), node_(std::move(node)) {}
  ~MemoryDirectoryLock() override { system_.releaseLock(node_, this); }

 private:
  MemorySystem& system_;
  NodeRef node_;
};

}  // namespace

// Relies on tree_ being declared before current_ in the class, so that the tree is built when its
// root is asked for.
MemorySystem::MemorySystem() : current_(tree_.root()) {}

MemorySystem::~MemorySystem() = default;

void MemorySystem::setCurrentDirectory(std::string_view path) {
  NodeRef directory = tree_.lookup(nullptr, path, true).node;
  if (!directory || directory->kind != NodeKind::kDirectory) {
    // Records a test failure and returns, so the test goes on with the current directory it had.
    ADD_FAILURE() << "no directory at " << path;
    return;
  }
  current_ = directory;
}

std::string MemorySystem::currentDirectory() const {
  return tree_.pathOf(*current_);
}

FileIdentity MemorySystem::identityOf(const MemoryNode& node) const {
  return FileIdentity{MemoryTree::kDevice, node.inode, true};
}

EntryKind MemorySystem::kindOf(const MemoryNode& node) const {
  switch (node.kind) {
    case NodeKind::kRegular:
      return EntryKind::kRegular;
    case NodeKind::kDirectory:
      return EntryKind::kDirectory;
    case NodeKind::kLink:
      return EntryKind::kLink;
    default:
      return EntryKind::kOther;
  }
}

void MemorySystem::fail(std::string operation, const std::string& path,
                        int error, std::string shownAs) {
  SystemError failure;
  failure.error = error;
  failure.operation = std::move(operation);
  failure.nativePath = path;
  failure.shownAs = std::move(shownAs);
  // ENOENT alone does not say what is missing, so the parent is looked up. For /a/b/c with no /a/b
  // the kind becomes kMissingDirectory; with /a/b there, the kind stays as a new SystemError has
  // it.
  if (error == ENOENT) {
    Lookup parent = tree_.lookup(current_, nativeParentOf(path), true);
    if (parent.error != 0 || !parent.node ||
        parent.node->kind != NodeKind::kDirectory || parent.node->removed) {
      failure.kind = SystemError::Kind::kMissingDirectory;
    }
  }
  throw failure;
}

// Unlike fail, this makes no lookup of the parent: every ENOENT becomes kMissingDirectory, and any
// other error stays a plain kErrno.
void MemorySystem::missingAsDirectory(std::string operation,
                                      const std::string& path, int error) {
  SystemError failure;
  failure.kind = error == ENOENT ? SystemError::Kind::kMissingDirectory
                                 : SystemError::Kind::kErrno;
  failure.error = error;
  failure.operation = std::move(operation);
  failure.nativePath = path;
  throw failure;
}

namespace {

// For what the system declines by its own rule; error is 0 where no errno belongs to the refusal.
[[noreturn]] void refuse(const std::string& operation, const std::string& path,
                         int error) {
  SystemError failure;
  failure.kind = SystemError::Kind::kRefused;
  failure.error = error;
  failure.operation = operation;
  failure.nativePath = path;
  throw failure;
}

}  // namespace

std::unique_ptr<NativeFile> MemorySystem::openFile(const std::string& path,
                                                   OpenMode mode) {
  // kAppend is missing here on purpose of the mode table: it opens for writing only, while the two
  // append modes that may create can also read.
  const bool read = mode == OpenMode::kRead || mode == OpenMode::kReadWrite ||
                    mode == OpenMode::kAppendOrCreate ||
                    mode == OpenMode::kAppendOrCreateNoFollow;
  const bool write = mode != OpenMode::kRead;
  const bool exclusive = mode == OpenMode::kCreateNew;
  const bool create = exclusive || mode == OpenMode::kCreate ||
                      mode == OpenMode::kAppendOrCreate ||
                      mode == OpenMode::kAppendOrCreateNoFollow;
  const bool noFollow = mode == OpenMode::kAppendOrCreateNoFollow;
  const bool append = mode == OpenMode::kAppend ||
                      mode == OpenMode::kAppendOrCreate ||
                      mode == OpenMode::kAppendOrCreateNoFollow;
  const std::string operation =
      mode == OpenMode::kCreate || exclusive ? "creating" : "opening";
  // Only a regular file is kept: what stands there is looked at first.
  Lookup there = tree_.lookup(current_, path, !noFollow && !exclusive);
  // Nothing at the path is no error yet: tree_.open decides whether to create it. kCreateNew skips
  // these checks, as whatever stands there is for the open to answer.
  if (there.error == 0 && there.node && !exclusive) {
    // A link is seen here only with kAppendOrCreateNoFollow, as the other modes that come this far
    // look through it.
    if (there.node->kind == NodeKind::kLink) refuse(operation, path, ELOOP);
    // A directory opened to write fails in the open itself (EISDIR);
    // anything else that is no regular file is refused.
    if (there.node->kind != NodeKind::kRegular &&
        !(there.node->kind == NodeKind::kDirectory && write)) {
      refuse(operation, path, 0);
    }
  }
  NodeRef node;
  int error = tree_.open(current_, path, read, write, create, exclusive,
                         noFollow, mode == OpenMode::kCreate, 0666, &node);
  if (error != 0) fail(operation, path, error);
  return std::make_unique<MemoryFile>(*this, node, path, read, write, append);
}

// A failed look is an answer, not an exception: the errno goes into result.error and the other
// fields keep their defaults.
EntryLook MemorySystem::lookAt(const std::string& path, Look look) {
  EntryLook result;
  NodeFacts facts;
  int error = tree_.stat(current_, path, look != Look::kNoFollow, &facts);
  if (error != 0) {
    result.error = error;
    return result;
  }
  switch (facts.kind) {
    case NodeKind::kRegular:
      result.kind = EntryKind::kRegular;
      break;
    case NodeKind::kDirectory:
      result.kind = EntryKind::kDirectory;
      break;
    case NodeKind::kLink:
      result.kind = EntryKind::kLink;
      break;
    default:
      result.kind = EntryKind::kOther;
  }
  result.identity = FileIdentity{facts.device, facts.inode, true};
  result.size = facts.size;
  result.mode = facts.mode;
  result.owner = facts.owner;
  result.links = facts.links;
  result.modifiedNs = facts.modifiedNs;
  result.changedNs = facts.changedNs;
  return result;
}

bool MemorySystem::mayAccess(const std::string& path, Access access) {
  NodeFacts facts;
  // This also guards the lookup below, whose node is used without a null test.
  if (tree_.stat(current_, path, true, &facts) != 0) return false;
  // As access(2) answers: the mode bits alone, whatever the kind.
  NodeRef node = tree_.lookup(current_, path, true).node;
  switch (access) {
    case Access::kExecute:
      return tree_.may(*node, 1);
    case Access::kRead:
      return tree_.may(*node, 4);
    case Access::kChangeEntries:
      // Permission bits add up: 2 for write and 1 for search, since changing a directory's entries
      // needs both.
      return tree_.may(*node, 3);
  }
  return false;
}

bool MemorySystem::listDirectory(const std::string& path,
                                 std::vector<DirectoryEntry>* entries) {
  // Cleared before anything can fail, so a false return leaves no entries of an earlier listing.
  entries->clear();
  NodeRef directory;
  if (tree_.openDirectory(current_, path, false, &directory) != 0) {
    return false;
  }
  std::vector<std::string> names;
  if (tree_.list(*directory, &names) != 0) return false;
  for (const std::string& name : names) {
    // The kind is that of the entry itself, so a link is listed as a link. The name was just
    // listed from this directory, so find has a match.
    entries->push_back({name, kindOf(*directory->entries.find(name)->second)});
  }
  return true;
}

bool MemorySystem::makeDirectory(const std::string& path, uint32_t mode,
                                 Umask umask) {
  int error =
      tree_.makeDirectory(current_, path, mode, umask == Umask::kIgnored);
  // An entry already there is an ordinary answer, given as false; every other error throws.
  if (error == EEXIST) return false;
  if (error != 0) missingAsDirectory("creating directory", path, error);
  return true;
}

bool MemorySystem::makeLink(const std::string& existing,
                            const std::string& newPath) {
  int error = tree_.link(current_, existing, current_, newPath);
  if (error == EEXIST) return false;
  // The error carries newPath, whichever of the two paths the call failed on.
  if (error != 0) missingAsDirectory("linking", newPath, error);
  return true;
}

void MemorySystem::removeEntry(const std::string& path) {
  int error = tree_.unlink(current_, path);
  if (error != 0) fail("deleting", path, error);
}

std::string MemorySystem::realPath(const std::string& path) {
  Lookup found = tree_.lookup(current_, path, true);
  if (found.error != 0 || !found.node) return "";
  if (found.node->kind == NodeKind::kDirectory) {
    return tree_.pathOf(*found.node);
  }
  // Only directories are asked for their own path. Anything else is named by the directory and the
  // name the lookup ended at, since a file with several hard links has no single path.
  std::string directory = tree_.pathOf(*found.parent);
  if (directory.empty()) return "";
  // The root is dropped before joining, so a file in it gives /name and not //name.
  return (directory == "/" ? "" : directory) + "/" + found.name;
}

void MemorySystem::changeDirectory(const std::string& path, Look look) {
  const std::string operation = "changing directory to";
  NodeRef directory;
  if (look == Look::kNoFollow) {
    // Opened (which needs read permission) without following a link, then
    // entered: a link or a file on the way is no way in.
    int error = tree_.openDirectory(current_, path, true, &directory);
    if (error == ELOOP || error == ENOTDIR) refuse(operation, path, error);
    if (error != 0) missingAsDirectory(operation, path, error);
  } else {
    Lookup found = tree_.lookup(current_, path, true);
    // A lookup can end without an error and without a node when the last name is missing; that
    // counts as ENOENT.
    int error = found.error != 0 ? found.error : !found.node ? ENOENT : 0;
    if (error == 0 && found.node->kind != NodeKind::kDirectory) {
      error = ENOTDIR;
    }
    if (error != 0) missingAsDirectory(operation, path, error);
    directory = found.node;
  }
  // Both ways in need search permission, and current_ changes only after this last check, so a
  // failed change leaves the old directory current.
  if (!tree_.may(*directory, 1)) fail(operation, path, EACCES);
  current_ = directory;
}

std::unique_ptr<Lock> MemorySystem::lockDirectory(
    const std::string& path, const std::function<void()>& waiting) {
  Lookup found = tree_.lookup(current_, path, true);
  if (found.error == 0 && !found.node) found.error = ENOENT;
  if (found.error == 0 && found.node->kind != NodeKind::kDirectory) {
    found.error = ENOTDIR;
  }
  if (found.error != 0) {
    // takeLock records the path otherwise, but is not reached here; this way a failed lookup shows
    // in locks() too.
    lockPaths_.push_back(path);
    missingAsDirectory("locking", path, found.error);
  }
  // Made before the lock is taken, as its address is the holder's key. If takeLock fails, the
  // throw destroys it, and its release finds nothing to remove.
  auto lock = std::make_unique<MemoryDirectoryLock>(*this, found.node);
  if (!takeLock(found.node, lock.get(), LockMode::kExclusive, waiting, path)) {
    SystemError failure;
    failure.kind = SystemError::Kind::kLockTimedOut;
    failure.operation = "locking";
    failure.nativePath = path;
    failure.cause = "held by another lock of this system";
    throw failure;
  }
  return lock;
}

bool MemorySystem::takeLock(const NodeRef& node, const void* holder,
                            LockMode mode, const std::function<void()>& waiting,
                            const std::string& path) {
  lockPaths_.push_back(path);
  // Looks the node up afresh on each call, because the callbacks between the two calls may release
  // locks and erase the entry. Shared locks conflict only with exclusive ones, and the holder's
  // own lock is skipped, so it can change its mode: with A and B both shared, A gets an exclusive
  // lock once B has let go.
  auto conflicts = [&] {
    auto entry = locks_.find(node.get());
    if (entry == locks_.end()) return false;
    for (const auto& [other, otherMode] : entry->second.holders) {
      if (other != holder &&
          (mode == LockMode::kExclusive || otherMode == LockMode::kExclusive)) {
        return true;
      }
    }
    return false;
  };
  if (conflicts()) {
    // One round only: both callbacks run once, then the second test decides, so a lock nobody
    // releases gives false and not an endless loop.
    if (waiting) waiting();
    if (lockWait_) lockWait_(path);
    if (conflicts()) return false;
  }
  // Overwrites the mode of a lock this holder already has, so one release always undoes it.
  locks_[node.get()].holders[holder] = mode;
  return true;
}

// Releasing what is not held does nothing, which lets close, unlock and the destructors all call
// this freely. A node's entry goes with its last holder, as the table is keyed by the node's
// address.
void MemorySystem::releaseLock(const NodeRef& node, const void* holder) {
  auto entry = locks_.find(node.get());
  if (entry == locks_.end()) return;
  entry->second.holders.erase(holder);
  if (entry->second.holders.empty()) locks_.erase(entry);
}

// Uses find, not the index operator, so that asking about a path that was never synced gives 0
// without adding an entry.
size_t MemorySystem::syncsOf(std::string_view path) const {
  auto entry = syncs_.find(path);
  return entry == syncs_.end() ? 0 : entry->second;
}

}  // namespace pellax::testing
