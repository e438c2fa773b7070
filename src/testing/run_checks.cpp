/*
 * Runs a step in a child process without root's rights and brings its exit code and report back to
 * the test. The child sends the code, then the text, through a pipe, and the parent reads to the
 * end before it waits.
 */
#include "testing/run_checks.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pellax::testing {

namespace {

constexpr uid_t kNobody = 65534;

}  // namespace

int endCodeAsNobody(const std::function<void()>& step, std::string* report) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -2;
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    close(pipeFds[0]);
    // The groups go first and the user last: once the user ID is given up, the process may no
    // longer change its groups.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 ||
                           setresgid(kNobody, kNobody, kNobody) != 0 ||
                           setresuid(kNobody, kNobody, kNobody) != 0)) {
      _exit(1);
    }
    std::string said;
    int code = endCode(step, &said);
    bool told = write(pipeFds[1], &code, sizeof code) == sizeof code &&
                write(pipeFds[1], said.data(), said.size()) ==
                    static_cast<ssize_t>(said.size());
    // _exit leaves out the exit handlers and buffered output that the child has copied from the
    // test process.
    _exit(told ? 0 : 1);
  }
  // While the parent holds a write end, the reads below would never meet the end of the pipe.
  close(pipeFds[1]);
  int code = -2;
  if (read(pipeFds[0], &code, sizeof code) != sizeof code) code = -2;
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  if (report != nullptr) *report = said;
  int status = 0;
  // Waiting before the reads could hang: a report larger than the pipe holds would block the
  // child.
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
    ++count;
  }
  return count;
}

}  // namespace pellax::testing
