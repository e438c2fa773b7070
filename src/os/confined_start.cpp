#include "os/confined_start.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/native_path.h"
#include "os/confinement.h"
#include "os/entry_removal.h"
#include "os/system_failure.h"
#include "os/unique_fd.h"
#include "os/work_directory_emptying.h"

extern char** environ;

namespace pellax {
namespace {

bool isTempVariable(const char* entry) {
  for (const char* name : {"TMPDIR=", "TMP=", "TEMP="}) {
    if (std::strncmp(entry, name, std::strlen(name)) == 0) return true;
  }
  return false;
}

// What an unpacker may read besides the system's trees: its program's
// directory (as named and as resolved), and every argument that names a
// regular file (the upload); *listable: the directories of those files.
std::vector<std::string> readablePaths(const ProgramStart& start,
                                       const std::string& program,
                                       std::vector<std::string>* listable) {
  std::vector<std::string> paths = {nativeParentOf(program)};
  char resolved[PATH_MAX];
  struct stat link;
  if (lstat(program.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      realpath(program.c_str(), resolved) != nullptr) {
    paths.push_back(nativeParentOf(resolved));
  }
  for (const std::string& arg : start.args) {
    struct stat info;
    std::string path = arg;
    if (!path.empty() && path[0] != '/' && !start.directory.empty()) {
      path = start.directory + "/" + path;
    }
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      paths.push_back(path);
      listable->push_back(nativeParentOf(path));
    }
  }
  return paths;
}

// The absolute path with its "." and ".." components resolved by name (the
// tree beneath the work directory holds no links: they are removed after
// every unpack).
std::string byName(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    at = end + 1;
  }
  std::string joined;
  for (const std::string& part : parts) joined += "/" + part;
  return joined.empty() ? "/" : joined;
}

// True when path is directory or lies beneath it.
bool within(const std::string& path, const std::string& directory) {
  return path.compare(0, directory.size(), directory) == 0 &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

// The mount point that holds path, from this process's mountinfo (the
// longest mount point that is path or lies above it); "" when none is
// known.
std::string mountHolding(const std::string& path) {
  std::ifstream info("/proc/self/mountinfo");
  std::string line, best;
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    if (within(path, point) || point == "/") {
      if (point.size() > best.size()) best = point;
    }
  }
  return best;
}

// A mount namespace in which each of the directories is hidden behind an
// empty, read-only file system, made once per set of directories by a
// helper child and kept open (close-on-exec); -1 when it cannot be made. Each
// unpacker then enters it (setns), which costs far less than a namespace of its
// own.
int namespaceHiding(const std::vector<std::string>& directories, int* root) {
  static std::vector<std::string> madeFor;
  static int fd = -1;
  static int rootFd = -1;
  *root = -1;
  if (fd >= 0 && madeFor == directories) {
    *root = rootFd;
    return fd;
  }
  if (fd >= 0) close(fd);
  if (rootFd >= 0) close(rootFd);
  fd = rootFd = -1;
  // Where "/" is no mount point (a chroot), only the mount that holds the
  // directory is made private in the new namespace: so the hiding file
  // system never shows in PELLAX's own.
  std::vector<std::string> holders;
  for (const std::string& directory : directories) {
    holders.push_back(mountHolding(directory));
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return -1;
  pid_t helper = fork();
  if (helper == 0) {
    char done = unshare(CLONE_NEWNS) == 0;
    const bool rootPrivate =
        done && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    for (size_t i = 0; done && i < directories.size(); ++i) {
      const std::string& holder = holders[i];
      if ((!rootPrivate &&
           (holder.empty() || mount(nullptr, holder.c_str(), nullptr,
                                    MS_REC | MS_PRIVATE, nullptr) != 0)) ||
          mount("pellax", directories[i].c_str(), "tmpfs",
                MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                "size=4k,mode=0555") != 0) {
        done = 0;
      }
    }
    if (write(ready[1], &done, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char done = 0;
  if (helper > 0 && read(ready[0], &done, 1) == 1 && done == 1) {
    std::string path = "/proc/" + std::to_string(helper);
    fd = open((path + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
    // Entering a mount namespace puts a process at the namespace's own
    // root, outside any chroot PELLAX runs in: the helper's root in the new
    // namespace is where the child goes back to.
    rootFd = open((path + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (rootFd < 0 && fd >= 0) {
      close(fd);
      fd = -1;
    }
  }
  close(ready[0]);
  if (helper > 0) {
    kill(helper, SIGKILL);
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (fd >= 0) madeFor = directories;
  *root = rootFd;
  return fd;
}

// Where the temporary directories go: PELLAX's own TMPDIR when it names an
// absolute path, /tmp otherwise.
std::string temporaryBase() {
  const char* base = getenv("TMPDIR");
  if (base != nullptr && base[0] == '/') return base;
  return "/tmp";
}

}  // namespace

ConfinedStart::ConfinedStart(const ProgramStart& start,
                             const StartLimits& limits,
                             const std::string& program) {
  const bool unpacker = start.confined;
  // An inner archive's unpacker writes only beneath the directory made for
  // it; every other one beneath the confinement directory.
  const bool inner = start.confinedToDirectory && !start.directory.empty();
  const std::string& writable =
      inner ? start.directory : limits.confineDirectory;
  if (unpacker && limits.unpackUsers) {
    std::string why;
    if (!id_.claim(&why)) return;
    user_ = static_cast<int>(id_.user());
    group_ = static_cast<int>(id_.group());
    hidden_ = limits.hiddenDirectories;
  }
  std::string pattern = temporaryBase() + "/pellax-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return;
  temp_ = pattern;
  if (user_ >= 0 && chown(temp_.c_str(), static_cast<uid_t>(user_),
                          static_cast<gid_t>(group_)) != 0) {
    return;
  }
  std::string why;
  if (unpacker) {
    if (!confineUnpacker(start, limits, program, &why)) return;
  } else {
    ruleset_.reset(makeScannerRuleset(temp_, limits.scannerTcp, &why));
  }
  if (limits.landlock && !ruleset_.valid()) return;
  for (const char* name : {"TMPDIR=", "TMP=", "TEMP="}) {
    variables_.push_back(name + temp_);
  }
  // GNUstep programs (unar) expand their system config by running a shell
  // whose output goes to a file in /tmp, whatever TMPDIR says, and crash
  // where they may not write there; an unpacker never may. Named a config
  // file that does not exist, they take their built-in paths and need none.
  if (unpacker && getenv("GNUSTEP_CONFIG_FILE") == nullptr) {
    variables_.push_back("GNUSTEP_CONFIG_FILE=" + temp_ + "/GNUstep.conf");
  }
  for (std::string& variable : variables_) envp_.push_back(variable.data());
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!isTempVariable(*entry)) envp_.push_back(*entry);
  }
  envp_.push_back(nullptr);
  if (user_ >= 0) {
    handOver(writable, inner);
    if (handedOver_.empty()) return;
    for (const std::string& arg : start.args) {
      std::string path = arg;
      if (!path.empty() && path[0] != '/') path = start.directory + "/" + path;
      path = byName(path);
      if (within(path, limits.confineDirectory) && !within(path, writable)) {
        grantReading(path, limits.confineDirectory);
      }
    }
  }
  ok_ = true;
}

bool ConfinedStart::confineUnpacker(const ProgramStart& start,
                                    const StartLimits& limits,
                                    const std::string& program,
                                    std::string* why) {
  std::vector<std::string> listable;
  std::vector<std::string> readable = readablePaths(start, program, &listable);
  // An inner archive's unpacker writes only beneath the directory made
  // for it; it reads the work directory, where its archive lies.
  std::string writable = limits.confineDirectory;
  if (start.confinedToDirectory && !start.directory.empty()) {
    writable = start.directory;
    readable.push_back(limits.confineDirectory);
  }
  if (limits.landlock) {
    ruleset_.reset(
        makeUnpackerRuleset(writable, temp_, readable, why, listable));
  }
  // A socket directory that holds what the unpacker needs (the work
  // directory, its temporary one, the upload) stays: hiding it would
  // hide those too.
  std::vector<std::string> needs = {limits.confineDirectory, temp_,
                                    start.directory};
  needs.insert(needs.end(), readable.begin(), readable.end());
  std::erase_if(hidden_, [&](const std::string& directory) {
    return std::any_of(needs.begin(), needs.end(), [&](const std::string& n) {
      return !n.empty() && within(n, directory);
    });
  });
  if (!hidden_.empty()) {
    // Where no mount namespace can be made, the socket stays reachable, as
    // it is for a PELLAX that is not root.
    namespace_ = namespaceHiding(hidden_, &namespaceRoot_);
  }
  return true;
}

// The directory becomes the ID's, 0700, for the start: no one else may
// reach what the unpacker writes there, whatever modes it gives.
void ConfinedStart::handOver(const std::string& directory, bool inner) {
  struct stat info;
  if (lstat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // The sysop's own work directory may be reached through a link.
    if (inner || stat(directory.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
      return;
    }
  }
  Owner owner{directory, info.st_uid, info.st_gid,
              static_cast<mode_t>(info.st_mode & 07777), inner};
  // The ID writes there through its group; the owner stays PELLAX's, so the
  // ID cannot change the directory's mode: whatever it opens beneath, no
  // one else may pass through this directory while it runs.
  if (chown(directory.c_str(), static_cast<uid_t>(-1),
            static_cast<gid_t>(group_)) != 0) {
    return;
  }
  handedOver_.push_back(owner);
  if (chmod(directory.c_str(), S_IRWXU | S_IRWXG) != 0) handedOver_.clear();
}

void ConfinedStart::grantReading(const std::string& path,
                                 const std::string& top) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  for (size_t at = top.size(); at != std::string::npos && at < path.size();
       at = path.find('/', at + 1)) {
    grant(path.substr(0, at), S_IRGRP | S_IXGRP);
  }
  grant(path, S_IRGRP);
}

void ConfinedStart::grant(const std::string& path, mode_t bits) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0 ||
      !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode))) {
    // The top may be the sysop's link to the work directory.
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  }
  if (chown(path.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(group_)) !=
      0) {
    return;
  }
  granted_.push_back({path, info.st_uid, info.st_gid,
                      static_cast<mode_t>(info.st_mode & 07777), false});
  if (chmod(path.c_str(), (info.st_mode & 07777) | bits) != 0) {
    // It keeps the mode it had: the unpacker may then fail to read it.
  }
}

void ConfinedStart::closeRuleset() { ruleset_.reset(); }

void ConfinedStart::takeBack() {
  if (takenBack_ || !id_.held()) return;
  takenBack_ = true;
  id_.killEveryProcess();
  for (auto at = granted_.rbegin(); at != granted_.rend(); ++at) {
    if (chown(at->path.c_str(), static_cast<uid_t>(-1), at->group) != 0 ||
        chmod(at->path.c_str(), at->mode) != 0) {
      // It stays readable by the group of an ID no process has now.
    }
  }
  for (const Owner& owner : handedOver_) {
    UniqueFd top(open(owner.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC |
                                              (owner.inner ? O_NOFOLLOW : 0)));
    const mode_t kept =
        owner.inner ? S_IRWXU
                    : owner.mode & ~static_cast<mode_t>(S_IWGRP | S_IWOTH |
                                                        S_ISUID | S_ISGID);
    // Closed to everyone during the walk: no one may start what the tree
    // holds (a set-user-ID copy of a shell made by the ID) to become the ID
    // again meanwhile.
    if (!top.valid() || fchown(top.get(), owner.user, owner.group) != 0 ||
        fchmod(top.get(), S_IRWXU) != 0) {
      throwErrno(errno, "deleting", owner.path, owner.path);
    }
    takeBackTreeBeneathHeld(top.get(), owner.path, id_.user());
    if (fchmod(top.get(), kept) != 0) {
      throwErrno(errno, "deleting", owner.path, owner.path);
    }
  }
  // A process that became the ID again meanwhile can change nothing now,
  // and keeps the ID from being handed out (UnpackId::claim).
}

ConfinedStart::~ConfinedStart() {
  try {
    takeBack();
  } catch (...) {
    // The start is ending by an exception already; the next emptying
    // removes what is left.
  }
  ruleset_.reset();
  if (temp_.empty() || rmdir(temp_.c_str()) == 0) return;
  UniqueFd fd(
      open(temp_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) {
    try {
      emptyHeldDirectoryTree(fd.get(), temp_, {}, '/');
    } catch (...) {
      // What cannot be removed stays in the temporary directory; never a
      // reason to fail the file.
    }
    fd.reset();
  }
  rmdir(temp_.c_str());
}

}  // namespace pellax
