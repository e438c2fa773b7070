/*
 * Helps tests check behaviour that depends on user rights or open descriptors, by running a step
 * in a child process without root rights and passing its end code back through a pipe.
 */
#include "testing/run_checks.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace pellax::testing {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

int endCodeAsNobody(const std::function<void()>& step) {
  int report[2];
  if (pipe(report) != 0) return -2;
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    close(report[0]);
    // Groups go first and the user last, since without root the process could no longer change its
    // groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                           setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(1);
    }
    int code = endCode(step);
    // _exit keeps the child from running the exit handlers it inherited from the test program.
    _exit(write(report[1], &code, sizeof code) == sizeof code ? 0 : 1);
  }
  // With this end left open, the read below would wait forever if the child died without
  // reporting.
  close(report[1]);
  int code = -2;
  if (read(report[0], &code, sizeof code) != sizeof code) code = -2;
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? code : -2;
}

void chownToNobody(const std::string& root) {
  if (geteuid() != 0) return;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(root)) {
    (void)lchown(entry.path().c_str(), kNobody, kNobody);
  }
  (void)lchown(root.c_str(), kNobody, kNobody);
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    // Includes the descriptor the iteration itself holds open, so compare two counts instead of
    // relying on one.
    ++count;
  }
  return count;
}

}  // namespace pellax::testing
