#include "os/unpack_ids.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

// The helper runs between clone and _exit in the memory it shares with the
// suspended parent: only raw system calls, no instrumentation.
#define PELLAX_HELPER_CODE __attribute__((no_sanitize("address", "undefined")))

namespace pellax {
namespace {

// How many IDs a claim tries before it gives up.
constexpr uint32_t kClaimTries = 512;
constexpr size_t kHelperStackSize = 64 * 1024;

struct Helper {
  uint32_t id;
  int signo;           // 0: only look whether another process runs as id
  volatile int found;  // 1: another process runs as id; 0: none; -1: failed
};

// Becomes the ID for good. With a signal, sends it to every process it may
// signal (kill(-1) reaches exactly the processes of the ID). Without one,
// looks whether another process runs as the ID by the kernel's count of the
// ID's processes: with RLIMIT_NPROC 2 a child can be made only while the
// helper is the ID's only process (kill(-1, 0) tells nothing: it succeeds
// whenever any other process exists).
PELLAX_HELPER_CODE int helperMain(void* arg) {
  Helper& helper = *static_cast<Helper*>(arg);
  helper.found = -1;
  if (syscall(SYS_setgroups, 0, nullptr) != 0 ||
      syscall(SYS_setresgid, helper.id, helper.id, helper.id) != 0 ||
      syscall(SYS_setresuid, helper.id, helper.id, helper.id) != 0) {
    syscall(SYS_exit, 1);
  }
  if (helper.signo != 0) {
    syscall(SYS_kill, -1, helper.signo);
    helper.found = 0;
    syscall(SYS_exit, 0);
  }
  struct rlimit two = {2, 2};
  if (syscall(SYS_setrlimit, RLIMIT_NPROC, &two) != 0) syscall(SYS_exit, 1);
  // A plain fork by the raw system call (no shared memory, so nothing of
  // the helper's stack is touched; libc's vfork is a sanitizer's to wrap).
  pid_t child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
  if (child == 0) syscall(SYS_exit, 0);
  if (child > 0) {
    while (syscall(SYS_wait4, child, nullptr, 0, nullptr) < 0 &&
           errno == EINTR) {
    }
    helper.found = 0;
  } else if (errno == EAGAIN) {
    helper.found = 1;
  }
  syscall(SYS_exit, 0);
  return 0;
}

// Runs the helper as id with signo; its finding (1, 0 or -1).
int signalAsId(uint32_t id, int signo) {
  static char* stack = [] {
    void* memory = mmap(nullptr, kHelperStackSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
  }();
  if (stack == nullptr) return -1;
  Helper helper{id, signo, -1};
  // CLONE_VFORK keeps the parent suspended until the helper has exited.
  pid_t pid = clone(helperMain, stack + kHelperStackSize,
                    CLONE_VM | CLONE_VFORK | SIGCHLD, &helper);
  if (pid < 0) return -1;
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return helper.found;
}

// The lock file, opened without following a link and only when it is a
// regular file of root's that no one else may write.
UniqueFd openLockFile(std::string* why) {
  UniqueFd fd(open(kUnpackIdLockFile,
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                   0600));
  struct stat info;
  if (!fd.valid() || fstat(fd.get(), &info) != 0) {
    *why = std::string("the list of unpack IDs in use, ") + kUnpackIdLockFile +
           ", cannot be opened (" + std::strerror(errno) + ")";
    return UniqueFd();
  }
  if (!S_ISREG(info.st_mode) || info.st_uid != 0 ||
      (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *why = std::string("the list of unpack IDs in use, ") + kUnpackIdLockFile +
           ", is not a file of root's that only root may write";
    return UniqueFd();
  }
  return fd;
}

bool lockByte(int fd, uint32_t slot) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(slot);
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

bool isUnpackId(uint32_t id) {
  return id >= kFirstUnpackId && id - kFirstUnpackId < kUnpackIdCount;
}

bool UnpackId::claim(std::string* why) {
  static std::atomic<uint32_t> claims{0};
  return claimFrom(
      static_cast<uint32_t>(getpid()) * 2654435761U + claims++ * 40503U, why);
}

bool UnpackId::claimFrom(uint32_t first, std::string* why) {
  first %= kUnpackIdCount;
  // Each claim opens the file anew: a lock of its own description, never
  // shared with a worker that inherited a descriptor.
  UniqueFd fd = openLockFile(why);
  if (!fd.valid()) return false;
  for (uint32_t i = 0; i < kClaimTries; ++i) {
    const uint32_t slot = (first + i * 7919U) % kUnpackIdCount;
    if (!lockByte(fd.get(), slot)) continue;
    const uint32_t id = kFirstUnpackId + slot;
    int found = signalAsId(id, 0);
    if (found < 0) {
      *why = "no process can be made to run as an unpack ID";
      return false;
    }
    if (found == 0) {
      id_ = id;
      lock_ = std::move(fd);
      return true;
    }
    struct flock unlock = {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    unlock.l_start = static_cast<off_t>(slot);
    unlock.l_len = 1;
    fcntl(fd.get(), F_OFD_SETLK, &unlock);
  }
  *why = "no unpack ID is free: " + std::to_string(kClaimTries) +
         " tried were held by other runs or in use by other processes";
  return false;
}

void UnpackId::killEveryProcess() const {
  if (held()) signalAsId(id_, SIGKILL);
}

UnpackId::~UnpackId() = default;

}  // namespace pellax
