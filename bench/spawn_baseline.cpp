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
//   - standard output and error a pipe read to its end (and passed on),
//     every other descriptor closed;
//   - with -c (the unpacker) confined with PELLAX's own Landlock ruleset for
//     unpackers (WORKDIR, its upload, a private temporary directory made and
//     removed for the start), as root as nobody with WORKDIR handed over and
//     back; with -s (the scanner) confined with PELLAX's ruleset for the
//     scanner and a private temporary directory;
//   - in PELLAX's own control group where one can be made;
//   - once it has ended, its control group and its group killed and every
//     straggler reaped.
// What it leaves out is PELLAX's own work: the host files, the listing and
// emptying of the work directory, the log, the handling of interrupts and
// time-outs.
//
// Exit 0 when every start succeeded and every program ended with 0; 1
// otherwise; 2 on a bad command line or a set-up that failed.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "os/confinement.h"
#include "os/program_tree.h"

extern char** environ;

namespace {

struct Command {
  bool confined = false;
  bool scanner = false;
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

struct Start {
  char* const* args;
  char* const* envp;
  int devNull;
  int output;   // the pipe's writing end
  int ruleset;  // -1: none
  int user;     // -1: none
  int group;
  int groupJoin;  // cgroup.procs; -1: none
};

// Starts the program in a session of its own with devNull as its input and
// the pipe as its output, in the control group, as the user, confined with
// the ruleset. The child never returns from here: it execs or ends.
__attribute__((noinline)) pid_t startContained(const Start& start) {
  pid_t pid = vfork();
  if (pid == 0) {
    if (start.groupJoin >= 0 && write(start.groupJoin, "0", 1) != 1) {
      _exit(126);
    }
    if (setsid() < 0 || dup2(start.devNull, STDIN_FILENO) < 0 ||
        dup2(start.output, STDOUT_FILENO) < 0 ||
        dup2(start.output, STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (start.user >= 0 &&
        (syscall(SYS_setgroups, 0, nullptr) != 0 ||
         syscall(SYS_setresgid, start.group, start.group, start.group) != 0 ||
         syscall(SYS_setresuid, start.user, start.user, start.user) != 0)) {
      _exit(126);
    }
    if (start.ruleset >= 0 && pellax::enterConfinement(start.ruleset) != 0) {
      _exit(126);
    }
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) _exit(126);
    execve(start.args[0], start.args, start.envp);
    _exit(127);
  }
  return pid;
}

// Reads the pipe to its end, passing what comes to this program's output.
void passOn(int fd) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    if (write(STDOUT_FILENO, buffer, static_cast<size_t>(got)) < 0) return;
  }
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
    } else if (std::strcmp(argv[i], "-s") == 0 &&
               commands.back().words.empty()) {
      commands.back().scanner = true;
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
  pellax::ProgramGroup* group = pellax::ProgramGroup::get();
  int user = -1, userGroup = -1;
  if (geteuid() == 0) {
    if (struct passwd* nobody = getpwnam("nobody")) {
      user = static_cast<int>(nobody->pw_uid);
      userGroup = static_cast<int>(nobody->pw_gid);
    }
  }
  std::vector<std::string> variables;
  std::vector<char*> envp;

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
      Start start = {
          args.data(), environ,
          devNull,     -1,
          -1,          -1,
          -1,          group != nullptr ? group->joinDescriptor() : -1};
      std::string temp;
      const bool confined = command.confined || command.scanner;
      if (confined) {
        temp = "/tmp/floor-XXXXXX";
        if (mkdtemp(temp.data()) == nullptr) return 2;
        std::string why;
        start.ruleset =
            command.confined
                ? pellax::makeUnpackerRuleset(workDir, temp, {upload}, &why)
                : pellax::makeScannerRuleset(temp, false, &why);
        if (start.ruleset < 0) {
          std::fprintf(stderr, "spawn_baseline: cannot confine: %s\n",
                       why.c_str());
          return 2;
        }
        variables = {"TMPDIR=" + temp, "TMP=" + temp, "TEMP=" + temp};
        envp.clear();
        for (std::string& variable : variables) envp.push_back(variable.data());
        for (char** entry = environ; *entry != nullptr; ++entry) {
          envp.push_back(*entry);
        }
        envp.push_back(nullptr);
        start.envp = envp.data();
        if (command.confined && user >= 0) {
          start.user = user;
          start.group = userGroup;
          if (chown(temp.c_str(), user, userGroup) != 0 ||
              chown(workDir.c_str(), user, userGroup) != 0) {
            return 2;
          }
        }
      }
      int ends[2];
      if (pipe2(ends, O_CLOEXEC) != 0) return 2;
      start.output = ends[1];
      pid_t pid = startContained(start);
      close(ends[1]);
      if (start.ruleset >= 0) close(start.ruleset);
      if (pid < 0) {
        close(ends[0]);
        ++failures;
        continue;
      }
      passOn(ends[0]);
      close(ends[0]);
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
      if (group != nullptr) group->killAll(3);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (confined) {
        if (command.confined && user >= 0 && chown(workDir.c_str(), 0, 0)) {
          return 2;
        }
        rmdir(temp.c_str());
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
