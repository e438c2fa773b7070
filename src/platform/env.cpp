/*
 * Supplies the default behaviour of Env and File, which an Env over a real system may override
 * piece by piece. The path operations first turn the DOS path into a native one through the
 * virtual nativePath, then make system calls here or pass both texts to a helper, so that errors
 * can name both. An empty native path means that the DOS path has no place on this system:
 * operations that change something throw for it, while queries answer with an empty result.
 * Locking, syncing and progress output do nothing by default.
 */
#include "platform/env.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include "platform/dos_error.h"
#include "platform/dos_listing.h"
#include "platform/entry_removal.h"
#include "platform/file_locks.h"
#include "platform/file_walk.h"
#include "platform/local_socket.h"
#include "platform/posix_file.h"

namespace pellax {
namespace {

// The held directory of an Env that has no descriptors of its own: each
// operation goes through the Env by the name, or as the current directory.
class DirectoryByName : public HeldDirectory {
 public:
  DirectoryByName(Env& env, std::string_view dosName)
      : env_(env), dosName_(dosName) {}

  std::vector<std::string> listAsStored() override {
    // With dosName_ "C:\WORK" the pattern is "C:\WORK\*.*", which listFilesAsStored splits back
    // into "C:\WORK\" and "*.*".
    return env_.listFilesAsStored(dosName_ + "\\*.*");
  }
  std::vector<std::string> removeLinksAndSpecialFiles() override {
    env_.removeLinksAndSpecialFiles(dosName_);
    return listAsStored();
  }
  // Works on the current directory and not on dosName_, so the two must still be the same
  // directory when this is called.
  void empty(const std::vector<FileIdentity>& spare) override {
    env_.emptyCurrentDirectory(spare);
  }

 private:
  // Only a reference: the Env must outlive the held directory.
  Env& env_;
  std::string dosName_;
};

}  // namespace

// The empty stamp has no valid identity, which tells callers that nothing is known of the file.
FileStamp File::stamp() const { return {}; }

std::unique_ptr<HeldDirectory> Env::holdCurrentDirectory(
    std::string_view dosName) {
  return std::make_unique<DirectoryByName>(*this, dosName);
}

void File::lockWhole(LockMode) {}

void File::unlock() {}

void File::syncData() {}

std::unique_ptr<Lock> Env::lockDirectory(std::string_view dosPath,
                                         const std::function<void()>& waiting) {
  return lockNativeDirectory(dosPath, nativePath(dosPath), waiting);
}

void Env::makeDirectory(std::string_view dosPath) {
  std::string native = nativePath(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosPath, native);
  }
  // An entry that is already there counts as success, so a repeated call changes nothing.
  if (mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err, err != ENOENT), "creating directory",
                   dosPath, native);
  }
}

std::vector<std::string> Env::listFilesAndPassedOver(
    std::string_view dosPattern, std::vector<std::string>* passedOver) {
  // Cleared even though nothing is ever added here, so that names from an earlier call do not pass
  // for results of this one.
  if (passedOver != nullptr) passedOver->clear();
  return listFiles(dosPattern);
}

bool Env::consoleIsTerminal() { return false; }

void Env::writeProgress(std::string_view) {}

std::string Env::absolutePath(std::string_view dosPath) {
  return std::string(dosPath);
}

std::vector<FileIdentity> Env::directoryChain(std::string_view dosPath) {
  // directoryChains gives one chain for each path, even a failed one, so front() exists.
  return directoryChains({std::string(dosPath)}).front();
}

namespace {

// What lstat said of one native path, kept for the paths after it.
struct Looked {
  bool found = false;
  struct stat info = {};
};

FileIdentity identityOfStat(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev),
          static_cast<uint64_t>(info.st_ino), true};
}

// The chain of an absolute native path without "." or ".." parts, taken
// along its own parts when none of them is a link: then the path is its real
// path, and each part's lstat is its stat. Every part is looked at once for
// all paths (seen). Gives false, with nothing in *chain, when a part is a
// link or the path is not of that form: it must be resolved first.
bool chainAlongParts(const std::string& native,
                     std::map<std::string, Looked>& seen,
                     std::vector<FileIdentity>* chain) {
  if (native.empty() || native[0] != '/') return false;
  std::vector<std::string> prefixes = {"/"};
  std::string prefix;
  for (size_t at = 0; at < native.size();) {
    size_t next = native.find('/', at);
    if (next == std::string::npos) next = native.size();
    std::string_view part(native.data() + at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    // The parts of "/a/../b" are not the directories above b: "/a" would wrongly enter the chain.
    // Such a path is left to realpath.
    if (part == "." || part == "..") return false;
    prefix += '/';
    prefix += part;
    // "/a/b" gives "/", "/a" and "/a/b"; doubled and trailing slashes add nothing.
    prefixes.push_back(prefix);
  }
  std::vector<FileIdentity> along;
  for (const std::string& path : prefixes) {
    auto known = seen.find(path);
    if (known == seen.end()) {
      Looked looked;
      // A failed look is kept as well, so a missing part that several paths share costs one lstat,
      // and all paths of one call see the same answer.
      looked.found = lstat(path.c_str(), &looked.info) == 0;
      known = seen.emplace(path, looked).first;
    }
    const Looked& looked = known->second;
    // Must come before the directory test: lstat does not report a link as a directory, so a link
    // would otherwise end as an empty chain instead of being resolved.
    if (looked.found && S_ISLNK(looked.info.st_mode)) return false;
    // A missing part, or one that is no directory: no chain.
    if (!looked.found || !S_ISDIR(looked.info.st_mode)) return true;
    along.push_back(identityOfStat(looked.info));
  }
  // Filled only when every part passed, and turned round: "/a/b" gives b, a, "/", the same order
  // as the resolved way in directoryChains.
  chain->assign(along.rbegin(), along.rend());
  return true;
}

}  // namespace

std::vector<std::vector<FileIdentity>> Env::directoryChains(
    const std::vector<std::string>& dosPaths) {
  std::vector<std::vector<FileIdentity>> chains;
  std::map<std::string, Looked> seen;
  // The directories above a resolved path, by real path, as first looked
  // at; an invalid identity for one that could not be.
  std::map<std::string, FileIdentity> above;
  for (const std::string& dosPath : dosPaths) {
    // Added before anything can fail, so that chains stay in step with dosPaths; a path that
    // cannot be followed keeps an empty chain.
    std::vector<FileIdentity>& chain = chains.emplace_back();
    std::string native = nativePath(dosPath);
    if (chainAlongParts(native, seen, &chain)) continue;
    char real[PATH_MAX];
    if (native.empty() || realpath(native.c_str(), real) == nullptr) continue;
    struct stat info;
    // The path itself must be a directory; its stat is the chain's first.
    if (stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    chain.push_back(identityOfStat(info));
    std::string path = real;
    while (!path.empty() && path != "/") {
      // From "/a/b" this looks at "/a" and then, with path empty, at "/", where the loop ends. A
      // real path of "/" skips the loop, as its own identity is already in the chain.
      path.resize(path.rfind('/'));
      const std::string& shown = path.empty() ? "/" : path;
      auto known = above.find(shown);
      if (known == above.end()) {
        FileIdentity identity;
        if (stat(shown.c_str(), &info) == 0) identity = identityOfStat(info);
        known = above.emplace(shown, identity).first;
      }
      // A directory that could not be looked at is left out, and those above it still follow.
      if (known->second.valid) chain.push_back(known->second);
    }
  }
  return chains;
}

std::optional<std::string> Env::readFileQuietly(std::string_view dosPath,
                                                size_t maxBytes) {
  std::string native = nativePath(dosPath);
  if (native.empty()) return std::nullopt;
  // O_NONBLOCK keeps the open of a FIFO without a writer from hanging; the type is checked on the
  // open descriptor, so the check and the read concern the same file.
  int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  // With maxBytes 100, a file of 40 bytes gives 40, and one of 500 gives its first 100 with no
  // sign of the cut.
  bytes.resize(
      std::min<uint64_t>(maxBytes, static_cast<uint64_t>(info.st_size)));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // The file became shorter after fstat; what was read is kept, and the resize below drops the
    // unfilled rest.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(got);
  return bytes;
}

std::unique_ptr<RegularFileWalk> Env::walkRegularFiles(
    std::string_view dosDirectory) {
  return walkNativeRegularFiles(dosDirectory, nativePath(dosDirectory));
}

std::unique_ptr<PassableFile> Env::openPassableFile(std::string_view dosPath,
                                                    std::string* failure) {
  return openNativePassableFile(dosPath, nativePath(dosPath), failure);
}

std::unique_ptr<LocalSocket> Env::connectLocalSocket(std::string_view dosPath,
                                                     unsigned timeoutSeconds,
                                                     std::string* failure) {
  return connectNativeLocalSocket(dosPath, nativePath(dosPath), timeoutSeconds,
                                  failure);
}

std::string Env::makeNewDirectory(std::string_view dosParent,
                                  std::string_view stem) {
  std::string parent = nativePath(dosParent);
  if (parent.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosParent, parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n);
    // mkdir is both the test and the claim, so two processes cannot be given the same directory.
    // With "WORK~1" taken, stem "WORK" gives "WORK~2"; only the name is returned, without the
    // parent.
    std::string native = parent + "/" + name;
    // mkdir never follows a link that stands under the name.
    if (mkdir(native.c_str(), 0777) == 0) return name;
    int err = errno;
    if (err != EEXIST) {
      throwFileError(dosErrorFromErrno(err, err != ENOENT),
                     "creating directory", std::string(dosParent) + "\\" + name,
                     native);
    }
  }
}

void Env::removeLinksAndSpecialFiles(std::string_view dosDirectory) {
  std::string native = nativePath(dosDirectory);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosDirectory, native);
  }
  removeSpecialEntriesBeneath(native, dosDirectory);
}

void Env::removeEntryNamed(std::string_view dosPath) {
  std::string_view directory, name;
  splitDosPattern(dosPath, directory, name);
  // A path that ends in a separator, such as "C:\WORK\", names no entry, so nothing is removed.
  if (name.empty()) return;
  std::string native = directory.empty() ? "." : nativePath(directory);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosPath, native);
  }
  removeEverySpelling(native, name, directory);
}

std::vector<std::string> Env::listFilesAsStored(std::string_view dosPattern) {
  std::string_view directory, pattern;
  splitDosPattern(dosPattern, directory, pattern);
  std::string native = directory.empty() ? "." : nativePath(directory);
  // An unmapped drive lists as empty instead of throwing.
  if (native.empty()) return {};
  return listDosNames(native, pattern, /*asStored=*/true);
}

FileStamp Env::stampOf(std::string_view dosPath) {
  return stampOfNativePath(nativePath(dosPath));
}

FileStamp stampOfNativePath(const std::string& native) {
  struct statx info;
  // AT_STATX_FORCE_SYNC asks a network file system for current attributes instead of cached ones.
  // Links are followed, so the stamp is that of the target.
  if (native.empty() ||
      statx(AT_FDCWD, native.c_str(), AT_STATX_FORCE_SYNC,
            STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME,
            &info) != 0) {
    return {};
  }
  FileStamp stamp;
  // makedev joins the two halves into the form of st_dev, so this identity compares equal to one
  // taken with stat.
  stamp.identity = {makedev(info.stx_dev_major, info.stx_dev_minor),
                    info.stx_ino, true};
  stamp.size = info.stx_size;
  // Whole nanoseconds: 2 s and 5 ns give 2000000005, so changes within one second still differ
  // where the file system records them.
  stamp.modifiedNs = static_cast<int64_t>(info.stx_mtime.tv_sec) * 1000000000 +
                     info.stx_mtime.tv_nsec;
  stamp.changedNs = static_cast<int64_t>(info.stx_ctime.tv_sec) * 1000000000 +
                    info.stx_ctime.tv_nsec;
  return stamp;
}

bool Env::isExecutableFile(std::string_view dosPath) {
  std::string native = nativePath(dosPath);
  struct stat info;
  // The regular file test is needed because X_OK on a directory means only that it may be
  // searched. access judges by the real user, not the effective one.
  return !native.empty() && stat(native.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode) && access(native.c_str(), X_OK) == 0;
}

bool Env::prepareConfinement(std::string_view, std::string* why) {
  *why = "this system cannot confine programs";
  return false;
}

void Env::setProgramTimeout(int) {}

}  // namespace pellax
