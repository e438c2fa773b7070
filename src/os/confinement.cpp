#include "os/confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

// The rights and scopes of later kernels; the build system's header may
// predate them. Their values are fixed by the kernel's ABI.
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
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

// The rights this ABI lets a ruleset handle. Without REFER (ABI 1) the
// kernel refuses every rename or link into another directory; without
// TRUNCATE (ABI 1, 2) truncate(2) by path stays unchecked.
uint64_t handledRights(int abi) {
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

// Adds a rule: the path (opened O_PATH, never through a final link) gets
// the rights. Gives true, or false with *why.
bool addPathRule(int ruleset, const char* path, uint64_t rights,
                 std::string* why) {
  int fd = open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open ") + path + ": " + std::strerror(errno);
    return false;
  }
  struct landlock_path_beneath_attr rule = {};
  rule.allowed_access = rights;
  rule.parent_fd = fd;
  long rc = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH,
                    &rule, 0);
  int err = errno;
  close(fd);
  if (rc != 0) {
    *why = std::string("cannot add the rule for ") + path + ": " +
           std::strerror(err);
    return false;
  }
  return true;
}

}  // namespace

int confinementAbi() {
  long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0,
                     LANDLOCK_CREATE_RULESET_VERSION);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

int makeConfinementRuleset(const std::string& directory, std::string* why) {
  int abi = confinementAbi();
  if (abi == 0) {
    *why = "this kernel has no Landlock";
    return -1;
  }
  RulesetAttr attr = {};
  attr.handledAccessFs = handledRights(abi);
  if (abi >= 6) attr.scoped = LANDLOCK_SCOPE_SIGNAL;
  long ruleset =
      syscall(SYS_landlock_create_ruleset, &attr, rulesetAttrSize(abi), 0);
  if (ruleset < 0) {
    *why = std::string("cannot make the Landlock ruleset: ") +
           std::strerror(errno);
    return -1;
  }
  int fd = static_cast<int>(ruleset);
  uint64_t fileRights = LANDLOCK_ACCESS_FS_WRITE_FILE;
  if (abi >= 3) fileRights |= LANDLOCK_ACCESS_FS_TRUNCATE;
  if (!addPathRule(fd, directory.c_str(), attr.handledAccessFs, why) ||
      !addPathRule(fd, "/dev/null", fileRights, why)) {
    close(fd);
    return -1;
  }
  return fd;
}

int enterConfinement(int rulesetFd) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0) return errno;
  return 0;
}

}  // namespace pellax
