// The fair floor for a run's program starts: what a small program that does
// nothing but start the same programs, with the same arguments, in the same
// directory, with the same environment and the same containment as PELLAX,
// costs at the least. bench/run measures PELLAX against it.
//
//   spawn_baseline WORKDIR UPLOADS COMMAND [: COMMAND]...
//   COMMAND: [-c] PROGRAM [ARG...]
//
// It enters WORKDIR once, lists the regular files of the directory UPLOADS
// once (in name order: the area), and for each upload starts every COMMAND
// in turn and waits for it, with "{}" in an argument replaced by the
// upload's path (UPLOADS/NAME). Each program, as PELLAX starts it:
//   - from vfork and execve (the cheapest start there is; this program
//     catches no signal, so the child has nothing to reset), with this
//     program's own environment;
//   - in a session and process group of its own, standard input /dev/null
//     (opened once), this program the subreaper of whatever it starts;
//   - with -c (the unpacker) confined to WORKDIR with PELLAX's own Landlock
//     ruleset, made once;
//   - once it has ended, its group killed and every straggler reaped.
// What it leaves out is PELLAX's own work: the host files, the listing and
// emptying of the work directory, the log, the handling of interrupts and
// time-outs.
//
// Exit 0 when every start succeeded and every program ended with 0; 1
// otherwise; 2 on a bad command line or a set-up that failed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/confinement.h"

extern char** environ;

namespace {

struct Command {
  bool confined = false;
  std::vector<std::string> words;  // program first; "{}" is the upload
};

std::vector<std::string> uploadsIn(const std::string& directory) {
  std::vector<std::string> paths;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return paths;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string path = directory + "/" + entry->d_name;
    struct stat info;
    if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      paths.push_back(path);
    }
  }
  closedir(dir);
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Starts the program of args in a session of its own with devNull as its
// input, confined with the ruleset unless it is -1. The child never returns
// from here: it execs or ends.
__attribute__((noinline)) pid_t startContained(char* const* args, int devNull,
                                               int ruleset) {
  pid_t pid = vfork();
  if (pid == 0) {
    if (setsid() < 0 || dup2(devNull, STDIN_FILENO) < 0) _exit(126);
    if (ruleset >= 0 && pellax::enterConfinement(ruleset) != 0) _exit(126);
    execve(args[0], args, environ);
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: spawn_baseline WORKDIR UPLOADS [-c] PROGRAM [ARG...] "
                 "[: [-c] PROGRAM [ARG...]]...\n");
    return 2;
  }
  const std::string workDir = argv[1];
  std::vector<std::string> uploads = uploadsIn(argv[2]);
  std::vector<Command> commands(1);
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], ":") == 0) {
      commands.emplace_back();
    } else if (std::strcmp(argv[i], "-c") == 0 &&
               commands.back().words.empty()) {
      commands.back().confined = true;
    } else {
      commands.back().words.push_back(argv[i]);
    }
  }
  for (const Command& command : commands) {
    if (command.words.empty()) {
      std::fprintf(stderr, "spawn_baseline: empty command\n");
      return 2;
    }
  }
  if (chdir(workDir.c_str()) != 0) {
    std::perror(workDir.c_str());
    return 2;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return 2;
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  int ruleset = -1;
  for (const Command& command : commands) {
    if (!command.confined || ruleset >= 0) continue;
    std::string why;
    ruleset = pellax::makeConfinementRuleset(workDir, &why);
    if (ruleset < 0) {
      std::fprintf(stderr, "spawn_baseline: cannot confine: %s\n", why.c_str());
      return 2;
    }
  }

  int failures = 0;
  std::vector<std::string> words;
  std::vector<char*> args;
  for (const std::string& upload : uploads) {
    for (const Command& command : commands) {
      words = command.words;
      for (std::string& word : words) {
        if (word == "{}") word = upload;
      }
      args.clear();
      for (std::string& word : words) args.push_back(word.data());
      args.push_back(nullptr);
      pid_t pid =
          startContained(args.data(), devNull, command.confined ? ruleset : -1);
      if (pid < 0) {
        ++failures;
        continue;
      }
      // Ended, not yet reaped: its group id cannot have passed on.
      siginfo_t ended = {};
      while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) <
                 0 &&
             errno == EINTR) {
      }
      kill(-pid, SIGKILL);
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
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
