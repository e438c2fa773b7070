#include "os/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "os/unpack_ids.h"

// The rights and scopes of later kernels; the build system's header may
// predate them. Their values are fixed by the kernel's ABI.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_ACCESS_NET_BIND_TCP
#define LANDLOCK_ACCESS_NET_BIND_TCP (1ULL << 0)
#endif
#ifndef LANDLOCK_ACCESS_NET_CONNECT_TCP
#define LANDLOCK_ACCESS_NET_CONNECT_TCP (1ULL << 1)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

namespace pellax {
namespace {

// struct landlock_ruleset_attr as of ABI 6; the kernel is given as much of
// it as its ABI knows (8 bytes up to ABI 3, 16 up to 5, 24 from 6).
struct RulesetAttr {
  uint64_t handledAccessFs;
  uint64_t handledAccessNet;
  uint64_t scoped;
};

// Everything that changes the file system, as far as ABI 1 knows it.
constexpr uint64_t kWriteRightsAbi1 =
    LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
    LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
    LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;

constexpr uint64_t kReadRights = LANDLOCK_ACCESS_FS_READ_FILE |
                                 LANDLOCK_ACCESS_FS_READ_DIR |
                                 LANDLOCK_ACCESS_FS_EXECUTE;

// The rights of a regular file among these (Landlock refuses directory
// rights on a file).
constexpr uint64_t kFileRights =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE |
    LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_TRUNCATE |
    LANDLOCK_ACCESS_FS_IOCTL_DEV;

// The program trees of the system, read and executed by every unpacker.
constexpr const char* kSystemTrees[] = {"/usr",    "/lib", "/lib32", "/lib64",
                                        "/libx32", "/bin", "/sbin",  "/etc"};

// The write rights this ABI lets a ruleset handle. Without REFER (ABI 1)
// the kernel refuses every rename or link into another directory; without
// TRUNCATE (ABI 1, 2) truncate(2) by path stays unchecked.
uint64_t writeRights(int abi) {
  uint64_t rights = kWriteRightsAbi1;
  if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;
  if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  return rights;
}

size_t rulesetAttrSize(int abi) {
  if (abi >= 6) return 3 * sizeof(uint64_t);
  if (abi >= 4) return 2 * sizeof(uint64_t);
  return sizeof(uint64_t);
}

// Adds a rule: the file open as fd (O_PATH) gets the rights it can have of
// these (a file only a file's). Gives 0 or the errno value.
int addRuleFor(int ruleset, int fd, bool directory, uint64_t rights) {
  if (!directory) rights &= kFileRights;
  struct landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  long rc = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH,
                    &rule, 0);
  return rc == 0 ? 0 : errno;
}

// As addRuleFor, for the path (opened O_PATH for the rule).
int addRule(int ruleset, const char* path, uint64_t rights) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info;
  int err = fstat(fd, &info) == 0
                ? addRuleFor(ruleset, fd, S_ISDIR(info.st_mode), rights)
                : errno;
  close(fd);
  return err;
}

// A path every unpacker's ruleset names, opened once (O_PATH) for the life
// of the process; fd -1 where it is missing.
struct FixedPath {
  const char* path;
  uint64_t rights;
  int fd = -1;
  bool directory = false;
};

// The system's trees and the devices every unpacker may use.
std::vector<FixedPath>& fixedPaths(int abi) {
  static std::vector<FixedPath> paths = [abi] {
    std::vector<FixedPath> list;
    for (const char* tree : kSystemTrees) list.push_back({tree, kReadRights});
    list.push_back(
        {"/dev/null", kReadRights | writeRights(abi) |
                          (abi >= 5 ? LANDLOCK_ACCESS_FS_IOCTL_DEV : 0)});
    for (const char* device : {"/dev/urandom", "/dev/random", "/dev/zero"}) {
      list.push_back({device, LANDLOCK_ACCESS_FS_READ_FILE});
    }
    for (FixedPath& fixed : list) {
      fixed.fd = open(fixed.path, O_PATH | O_CLOEXEC);
      struct stat info;
      fixed.directory =
          fixed.fd >= 0 && fstat(fixed.fd, &info) == 0 && S_ISDIR(info.st_mode);
    }
    return list;
  }();
  return paths;
}

bool addPathRule(int ruleset, const std::string& path, uint64_t rights,
                 std::string* why) {
  int err = addRule(ruleset, path.c_str(), rights);
  if (err == 0) return true;
  *why = "cannot add the rule for " + path + ": " + std::strerror(err);
  return false;
}

// A new ruleset handling fs rights, TCP unless allowTcp, and the scopes
// where the ABI has them. -1 with *why.
int newRuleset(int abi, uint64_t fsRights, bool allowTcp, std::string* why) {
  if (abi == 0) {
    *why = "this kernel has no Landlock";
    return -1;
  }
  RulesetAttr attr = {};
  attr.handledAccessFs = fsRights;
  if (abi >= 4 && !allowTcp) {
    attr.handledAccessNet =
        LANDLOCK_ACCESS_NET_BIND_TCP | LANDLOCK_ACCESS_NET_CONNECT_TCP;
  }
  if (abi >= 6) {
    attr.scoped = LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET | LANDLOCK_SCOPE_SIGNAL;
  }
  long ruleset =
      syscall(SYS_landlock_create_ruleset, &attr, rulesetAttrSize(abi), 0);
  if (ruleset < 0) {
    *why = std::string("cannot make the Landlock ruleset: ") +
           std::strerror(errno);
    return -1;
  }
  return static_cast<int>(ruleset);
}

uint64_t ioctlRight(int abi) {
  return abi >= 5 ? LANDLOCK_ACCESS_FS_IOCTL_DEV : 0;
}

// Every right an unpacker has beneath the work directory.
uint64_t unpackerRights(int abi) {
  return kReadRights | writeRights(abi) | ioctlRight(abi);
}

}  // namespace

int confinementAbi() {
  static int abi = [] {
    long version = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                           LANDLOCK_CREATE_RULESET_VERSION);
    return version > 0 ? static_cast<int>(version) : 0;
  }();
  return abi;
}

int makeUnpackerRuleset(const std::string& workDir, const std::string& tempDir,
                        const std::vector<std::string>& readable,
                        std::string* why,
                        const std::vector<std::string>& listable) {
  const int abi = confinementAbi();
  const uint64_t all = unpackerRights(abi);
  int fd = newRuleset(abi, all, /*allowTcp=*/false, why);
  if (fd < 0) return -1;
  bool ok = addPathRule(fd, workDir, all, why) &&
            (tempDir.empty() || addPathRule(fd, tempDir, all, why));
  // A missing tree or device is left out.
  for (const FixedPath& fixed : fixedPaths(abi)) {
    if (ok && fixed.fd >= 0) {
      addRuleFor(fd, fixed.fd, fixed.directory, fixed.rights);
    }
  }
  for (const std::string& path : readable) {
    if (ok) addRule(fd, path.c_str(), kReadRights);
  }
  for (const std::string& path : listable) {
    if (ok) addRule(fd, path.c_str(), LANDLOCK_ACCESS_FS_READ_DIR);
  }
  if (!ok) {
    close(fd);
    return -1;
  }
  return fd;
}

int makeScannerRuleset(const std::string& tempDir, bool allowTcp,
                       std::string* why) {
  const int abi = confinementAbi();
  int fd = newRuleset(abi, writeRights(abi), allowTcp, why);
  if (fd < 0) return -1;
  if (!addPathRule(fd, tempDir, writeRights(abi), why) ||
      !addPathRule(fd, "/dev/null", writeRights(abi), why)) {
    close(fd);
    return -1;
  }
  return fd;
}

int makeConfinementRuleset(const std::string& directory, std::string* why) {
  return makeUnpackerRuleset(directory, "", {}, why);
}

bool canConfineTo(const std::string& directory, std::string* why) {
  const int abi = confinementAbi();
  const uint64_t all = unpackerRights(abi);
  int fd = newRuleset(abi, all, /*allowTcp=*/false, why);
  if (fd < 0) return false;
  bool ok = addPathRule(fd, directory, all, why);
  close(fd);
  return ok;
}

int allowOwnProcEntry(int rulesetFd) {
  return addRule(rulesetFd, "/proc/self",
                 LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR);
}

int enterConfinement(int rulesetFd) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0) return errno;
  return 0;
}

ConfinementFacts confinementFacts(const std::string& runAs,
                                  const std::vector<std::string>& clamdSockets,
                                  bool scanNet) {
  ConfinementFacts facts;
  facts.abi = confinementAbi();
  facts.root = geteuid() == 0;
  facts.runAs = runAs;
  const struct passwd* user = getpwnam(runAs.c_str());
  facts.runAsKnown = user != nullptr;
  facts.runAsRoot =
      user != nullptr && (user->pw_uid == 0 || user->pw_uid == geteuid());
  facts.clamdSockets = clamdSockets;
  facts.socketHidden = facts.root && !clamdSockets.empty();
  facts.scanNet = scanNet;
  return facts;
}

std::vector<std::string> confinementReport(const ConfinementFacts& facts) {
  std::vector<std::string> lines;
  const int abi = facts.abi;
  if (abi == 0) {
    lines.push_back(
        "  confinement: this kernel has no Landlock; unpackers and the "
        "scanner run unconfined");
  } else {
    lines.push_back("  confinement: Landlock ABI " + std::to_string(abi));
    lines.push_back(
        "  unpackers: read only /usr, /lib*, /bin, /sbin, /etc, the upload, "
        "the work directory and their own directory; write only beneath the "
        "work directory and a private temporary directory");
    lines.push_back(abi >= 4 ? "  unpackers: no TCP (bind and connect refused)"
                             : "  unpackers: TCP not refused (needs Landlock "
                               "ABI 4)");
    lines.push_back(abi >= 6
                        ? "  unpackers and scanner: abstract Unix sockets and "
                          "signals scoped to their own programs"
                        : "  unpackers: abstract Unix sockets and signals not "
                          "scoped (needs Landlock ABI 6)");
    std::string tcp = facts.scanNet ? "TCP allowed (SCANNET YES)"
                      : abi >= 4    ? "no TCP"
                                    : "TCP not refused (needs Landlock ABI 4)";
    lines.push_back(
        "  scanner: writes only beneath a private temporary directory, reads "
        "everywhere; " +
        tcp);
  }
  if (!facts.root) {
    lines.push_back(
        "  unpackers run as the user PELLAX runs as (user IDs of their own "
        "need root)");
  } else if (!facts.runAsKnown) {
    lines.push_back("  RUNAS " + facts.runAs +
                    " names no user of this system: unpackers cannot start");
  } else if (facts.runAsRoot) {
    lines.push_back("  RUNAS " + facts.runAs +
                    " would have unpackers run as root: unpackers cannot "
                    "start");
  } else {
    lines.push_back(
        "  unpackers run under user IDs of their own, one per start (" +
        std::to_string(kFirstUnpackId) + "-" +
        std::to_string(kFirstUnpackId + kUnpackIdCount - 1) +
        ", the group the same number), without supplementary groups; what "
        "they made is taken back before anything looks at it");
  }
  if (facts.clamdSockets.empty()) {
    lines.push_back(
        "  named Unix sockets: not covered by Landlock; no clamd: socket is "
        "set");
  }
  for (const std::string& socket : facts.clamdSockets) {
    if (facts.socketHidden) {
      lines.push_back("  named Unix sockets: the directory of " + socket +
                      " is hidden from unpackers (a mount namespace)");
    } else {
      lines.push_back("  named Unix sockets: " + socket +
                      " stays reachable by unpackers (hiding it needs root)");
    }
  }
  return lines;
}

}  // namespace pellax
