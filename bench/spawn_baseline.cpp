// The floors for a run's program starts: what a small program that does
// nothing but start the same programs, with the same arguments, in the same
// directory, with the same environment, costs at the least, with PELLAX's
// containment (the confined floor) and with none (the bare floor).
// bench/run measures PELLAX against both.
//
//   spawn_baseline [--bare] [--list LISTER FORMAT] [--empty] [--jobs N]
//                  WORKDIR UPLOADS COMMAND [: COMMAND]...
//   COMMAND: [-c | -s] PROGRAM [ARG...]
//
// It enters WORKDIR once, lists the regular files of the directory UPLOADS
// once (in name order: the area), and for each upload starts every COMMAND
// in turn and waits for it, with "{}" in an argument replaced by the
// upload's path (UPLOADS/NAME).
//
// The confined floor (the default) starts each program as PELLAX does:
//   - from vfork and execve (the cheapest start there is; this program
//     catches no signal, so the child has nothing to reset);
//   - in a session and process group of its own, standard input /dev/null
//     (opened once), this program the subreaper of whatever it starts;
//   - standard output and error a pipe read to its end (and passed on),
//     every other descriptor closed;
//   - with -c (the unpacker) and -s (the scanner) confined by PELLAX's own
//     confinement of a start (os/confined_start.h): a private temporary
//     directory, the Landlock ruleset of an unpacker or of the scanner, and
//     as root, for an unpacker, a user ID of its own claimed for the start,
//     WORKDIR handed to it and, after it, every process of the ID killed
//     and the tree taken back;
//   - in PELLAX's own control group where one can be made;
//   - once it has ended, its control group and its group killed and every
//     straggler reaped.
// The bare floor (--bare) starts each program with posix_spawn, with this
// program's standard input and output, and waits for it: no session, pipe,
// ruleset, temporary directory, user switch or control group.
//
// --list: after the first COMMAND (the unpacker) the upload is listed as
// PELLAX lists it: by LISTER (pellax-list), started once (per worker), in
// the confined floor in a scratch directory of its own and confined as
// PELLAX confines it, handed the upload by descriptor with the library's
// format FORMAT ("zip"); an answer that is no listing counts as a failure.
// --empty: after each upload's programs, the work directory is emptied as
// PELLAX empties it (for unpackers that bring files out).
// --jobs N: N workers, forked once, share the area (upload i to worker
// i mod N); worker k from 1 works in WORKDIR.k+1 (made and removed here),
// as PELLAX's workers do, with a control group and a lister of its own.
//
// What it leaves out is PELLAX's own work: the host files, the listing of
// the work directory and (without --empty) its emptying, the comparison of
// a listing with the tree, the watch of the unpacker's writing, the log, the
// handling of interrupts and time-outs.
//
// Exit 0 when every start succeeded and every program ended with 0; 1
// otherwise; 2 on a bad command line or a set-up that failed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/confined_start.h"
#include "os/confinement.h"
#include "os/program_start.h"
#include "os/program_tree.h"
#include "os/work_directory_emptying.h"

extern char** environ;

namespace {

struct Command {
  bool confined = false;
  bool scanner = false;
  std::vector<std::string> words;  // program first; "{}" is the upload
};

struct Options {
  bool bare = false;
  bool empty = false;
  std::string lister;  // empty: no listing
  std::string format;
  int jobs = 1;
  std::string workDir;
  std::vector<Command> commands;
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
  int input;
  int output;       // standard output and error
  int ruleset;      // -1: none
  bool readsRuled;  // the ruleset rules reading: /proc/self is added
  int user;         // -1: none
  int group;
  int groupJoin;  // cgroup.procs; -1: none
};

// Starts the program in a session of its own with input and output, in the
// control group, as the user, confined with the ruleset. The child never
// returns from here: it execs or ends.
__attribute__((noinline)) pid_t startContained(const Start& start) {
  pid_t pid = vfork();
  if (pid == 0) {
    if (start.groupJoin >= 0 && write(start.groupJoin, "0", 1) != 1) {
      _exit(126);
    }
    if (setsid() < 0 || dup2(start.input, STDIN_FILENO) < 0 ||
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
    if (start.ruleset >= 0 &&
        ((start.readsRuled && pellax::allowOwnProcEntry(start.ruleset) != 0) ||
         pellax::enterConfinement(start.ruleset) != 0)) {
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

pellax::StartLimits limitsFor(const std::string& workDir) {
  pellax::StartLimits limits;
  limits.confineDirectory = workDir;
  limits.landlock = pellax::confinementAbi() > 0;
  limits.unpackUsers = geteuid() == 0;
  return limits;
}

// The standing lister of one worker: started confined in a scratch
// directory of its own, as PELLAX starts it, and asked once per upload.
class Lister {
 public:
  Lister(const Options& options, int devNull) : format_(options.format) {
    scratch_ = "/tmp/floor-list-XXXXXX";
    if (mkdtemp(scratch_.data()) == nullptr ||
        chmod(scratch_.c_str(), 0711) != 0) {
      return;
    }
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    if (options.bare) {
      // Unconfined, in this program's directory, the socket as its input.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
      std::string program = options.lister;
      char* args[] = {program.data(), nullptr};
      if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, args,
                      environ) != 0) {
        pid_ = -1;
      }
      posix_spawn_file_actions_destroy(&actions);
      close(pair[1]);
      if (pid_ < 0) {
        close(pair[0]);
        return;
      }
      socket_ = pair[0];
      return;
    }
    pellax::ProgramStart start;
    start.program = options.lister;
    start.directory = scratch_;
    start.ownSession = true;
    start.confined = true;
    start.confinedToDirectory = true;
    confinement_.emplace(start, limitsFor(options.workDir), options.lister);
    if (!confinement_->ok()) return;
    std::vector<char*> args = {start.program.data(), nullptr};
    Start child = {args.data(),
                   confinement_->environment(),
                   pair[1],
                   devNull,
                   confinement_->rulesetFd(),
                   true,
                   confinement_->user(),
                   confinement_->group(),
                   -1};
    pid_ = startContained(child);
    close(pair[1]);
    confinement_->closeRuleset();
    if (pid_ < 0) {
      close(pair[0]);
      return;
    }
    socket_ = pair[0];
  }
  ~Lister() {
    if (socket_ >= 0) close(socket_);
    if (pid_ > 0) {
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    confinement_.reset();
    if (!scratch_.empty()) rmdir(scratch_.c_str());
  }
  Lister(const Lister&) = delete;
  Lister& operator=(const Lister&) = delete;

  bool ready() const { return socket_ >= 0; }

  // Hands the upload over and reads the framed answer: true when it is a
  // listing.
  bool list(const std::string& upload) {
    int fd = open(upload.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    std::string question = "L " + format_ + "\n";
    iovec part = {question.data(), question.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t sent = sendmsg(socket_, &message, MSG_NOSIGNAL);
    close(fd);
    if (sent != static_cast<ssize_t>(question.size())) return false;
    std::string frame;
    char buffer[16 * 1024];
    for (;;) {
      size_t newline = frame.find('\n');
      if (newline != std::string::npos) {
        size_t length = std::strtoul(frame.c_str(), nullptr, 10);
        if (frame.size() >= newline + 1 + length) {
          return frame.compare(newline + 1, 3, "OK\n") == 0;
        }
      }
      ssize_t got = read(socket_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      frame.append(buffer, static_cast<size_t>(got));
    }
  }

 private:
  std::string format_;
  std::string scratch_;
  std::optional<pellax::ConfinedStart> confinement_;
  int socket_ = -1;
  pid_t pid_ = -1;
};

// Starts the command over the upload without any containment and waits.
bool startBare(const Command& command, const std::string& upload) {
  std::vector<std::string> words = command.words;
  std::vector<char*> args;
  for (std::string& word : words) {
    if (word == "{}") word = upload;
    args.push_back(word.data());
  }
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the command over the upload with PELLAX's containment and waits;
// -1 on a set-up that failed.
int startConfined(const Command& command, const std::string& upload,
                  const std::string& workDir, int devNull,
                  pellax::ProgramGroup* group) {
  pellax::ProgramStart plan;
  plan.program = command.words[0];
  for (size_t i = 1; i < command.words.size(); ++i) {
    plan.args.push_back(command.words[i] == "{}" ? upload : command.words[i]);
  }
  plan.ownSession = true;
  plan.confined = command.confined;
  plan.scanner = command.scanner;
  std::vector<char*> args = {plan.program.data()};
  for (std::string& arg : plan.args) args.push_back(arg.data());
  args.push_back(nullptr);
  Start start = {
      args.data(), environ, devNull,
      -1,          -1,      command.confined,
      -1,          -1,      group != nullptr ? group->joinDescriptor() : -1};
  std::optional<pellax::ConfinedStart> confinement;
  if (command.confined || command.scanner) {
    confinement.emplace(plan, limitsFor(workDir), plan.program);
    if (!confinement->ok()) {
      std::fprintf(stderr, "spawn_baseline: cannot confine %s\n",
                   plan.program.c_str());
      return -1;
    }
    start.envp = confinement->environment();
    start.ruleset = confinement->rulesetFd();
    start.user = confinement->user();
    start.group = confinement->group();
  }
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  start.output = ends[1];
  pid_t pid = startContained(start);
  close(ends[1]);
  if (confinement) confinement->closeRuleset();
  if (pid < 0) {
    close(ends[0]);
    return 0;
  }
  passOn(ends[0]);
  close(ends[0]);
  // Ended, not yet reaped: its group id cannot have passed on.
  siginfo_t ended = {};
  while (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  kill(-pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (group != nullptr) group->killAll(3);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  // The confinement's end kills the ID's processes and takes the tree back.
  confinement.reset();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
}

// One worker's share: uploads[first], uploads[first + step]...; the number
// of failed starts, or -1 on a set-up that failed.
int sweep(const Options& options, const std::string& workDir,
          const std::vector<std::string>& uploads, size_t first, size_t step) {
  if (chdir(workDir.c_str()) != 0) {
    std::perror(workDir.c_str());
    return -1;
  }
  int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int work = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (devNull < 0 || work < 0) return -1;
  pellax::ProgramGroup* group = nullptr;
  std::unique_ptr<Lister> lister;
  if (!options.bare) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    group = pellax::ProgramGroup::get();
  }
  if (!options.lister.empty()) {
    Options own = options;
    own.workDir = workDir;
    lister = std::make_unique<Lister>(own, devNull);
    if (!lister->ready()) {
      std::fprintf(stderr, "spawn_baseline: the lister did not start\n");
      return -1;
    }
  }
  int failures = 0;
  for (size_t i = first; i < uploads.size(); i += step) {
    for (size_t c = 0; c < options.commands.size(); ++c) {
      const Command& command = options.commands[c];
      if (options.bare) {
        if (!startBare(command, uploads[i])) ++failures;
      } else {
        int ok = startConfined(command, uploads[i], workDir, devNull, group);
        if (ok < 0) return -1;
        if (ok == 0) ++failures;
      }
      if (c == 0 && lister && !lister->list(uploads[i])) ++failures;
    }
    if (options.empty) {
      try {
        pellax::emptyHeldDirectoryTree(work, workDir, {}, '/');
      } catch (...) {
        return -1;
      }
    }
  }
  return failures;
}

bool parse(int argc, char** argv, Options* options, std::string* uploads) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    std::string flag = argv[i];
    if (flag == "--bare") {
      options->bare = true;
    } else if (flag == "--list" && i + 2 < argc) {
      options->lister = argv[++i];
      options->format = argv[++i];
    } else if (flag == "--empty") {
      options->empty = true;
    } else if (flag == "--jobs" && i + 1 < argc) {
      options->jobs = std::atoi(argv[++i]);
      if (options->jobs < 1) return false;
    } else {
      return false;
    }
  }
  if (argc - i < 3) return false;
  options->workDir = argv[i++];
  *uploads = argv[i++];
  options->commands.emplace_back();
  for (; i < argc; ++i) {
    Command& command = options->commands.back();
    if (std::strcmp(argv[i], ":") == 0) {
      options->commands.emplace_back();
    } else if (std::strcmp(argv[i], "-c") == 0 && command.words.empty()) {
      command.confined = true;
    } else if (std::strcmp(argv[i], "-s") == 0 && command.words.empty()) {
      command.scanner = true;
    } else {
      command.words.push_back(argv[i]);
    }
  }
  for (const Command& command : options->commands) {
    if (command.words.empty()) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string uploadDir;
  if (!parse(argc, argv, &options, &uploadDir)) {
    std::fprintf(
        stderr,
        "usage: spawn_baseline [--bare] [--list LISTER FORMAT] "
        "[--empty] [--jobs N] WORKDIR UPLOADS [-c|-s] PROGRAM [ARG...] "
        "[: [-c|-s] PROGRAM [ARG...]]...\n");
    return 2;
  }
  const std::vector<std::string> uploads = uploadsIn(uploadDir);
  int failures = 0;
  if (options.jobs == 1) {
    failures = sweep(options, options.workDir, uploads, 0, 1);
    if (failures < 0) return 2;
  } else {
    struct stat work;
    if (stat(options.workDir.c_str(), &work) != 0) return 2;
    std::vector<std::string> dirs = {options.workDir};
    for (int k = 2; k <= options.jobs; ++k) {
      dirs.push_back(options.workDir + "." + std::to_string(k));
      mkdir(dirs.back().c_str(), work.st_mode & 07777);
    }
    std::vector<pid_t> workers;
    for (int k = 0; k < options.jobs; ++k) {
      pid_t pid = fork();
      if (pid == 0) {
        int got =
            sweep(options, dirs[static_cast<size_t>(k)], uploads,
                  static_cast<size_t>(k), static_cast<size_t>(options.jobs));
        _exit(got < 0 ? 2 : got > 0 ? 1 : 0);
      }
      if (pid > 0) workers.push_back(pid);
    }
    bool setUp = true;
    for (pid_t pid : workers) {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (!WIFEXITED(status) || WEXITSTATUS(status) == 2) setUp = false;
      if (WIFEXITED(status) && WEXITSTATUS(status) == 1) ++failures;
    }
    for (size_t k = 1; k < dirs.size(); ++k) rmdir(dirs[k].c_str());
    if (!setUp || static_cast<int>(workers.size()) != options.jobs) return 2;
  }
  if (failures != 0) {
    std::fprintf(stderr, "spawn_baseline: %d starts failed\n", failures);
    return 1;
  }
  return 0;
}
