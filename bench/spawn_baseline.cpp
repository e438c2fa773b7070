// The floor for a run's program starts: starts each given command in turn,
// COUNT times over, with posix_spawn, and waits for each before the next.
// Does nothing else, so the time of
//   spawn_baseline 2000 /bin/true A.ZIP : /bin/true x
// is what 2,000 files with those two programs cost at the least.
//
//   spawn_baseline COUNT PROGRAM [ARG...] [: PROGRAM [ARG...]]...
//
// Exit 0 when every start succeeded and every program ended with 0, 1
// otherwise, 2 on a bad command line.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: spawn_baseline COUNT PROGRAM [ARG...] "
                 "[: PROGRAM [ARG...]]...\n");
    return 2;
  }
  long count = std::strtol(argv[1], nullptr, 10);
  std::vector<std::vector<char*>> commands(1);
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], ":") == 0) {
      commands.emplace_back();
    } else {
      commands.back().push_back(argv[i]);
    }
  }
  for (auto& command : commands) {
    if (command.empty()) {
      std::fprintf(stderr, "spawn_baseline: empty command\n");
      return 2;
    }
    command.push_back(nullptr);
  }
  int failures = 0;
  for (long n = 0; n < count; ++n) {
    for (auto& command : commands) {
      pid_t pid;
      int rc = posix_spawn(&pid, command[0], nullptr, nullptr, command.data(),
                           environ);
      if (rc != 0) {
        ++failures;
        continue;
      }
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
  }
  if (failures != 0) {
    std::fprintf(stderr, "spawn_baseline: %d starts failed\n", failures);
    return 1;
  }
  return 0;
}
