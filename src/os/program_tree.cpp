#include "os/program_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "os/steady_clock.h"

namespace pellax {
namespace {

// The standing programs' pids (a handful at most).
std::vector<pid_t>& sparedChildren() {
  static std::vector<pid_t> spared;
  return spared;
}

bool isSpared(pid_t pid) {
  const std::vector<pid_t>& spared = sparedChildren();
  return std::find(spared.begin(), spared.end(), pid) != spared.end();
}

// True when every child of this process is a spared one, from the kernel's
// children list of this thread; false where that list is not built in or
// any other child is in it.
bool onlySparedChildrenLeft() {
  if (sparedChildren().empty()) return false;
  std::ifstream list("/proc/thread-self/children");
  if (!list) return false;
  pid_t child;
  while (list >> child) {
    if (!isSpared(child)) return false;
  }
  return list.eof();
}

// Where cgroup v2 is mounted; empty when nowhere.
std::string unifiedMount() {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type;
  std::string rest;
  while (mounts >> device >> point >> type) {
    std::getline(mounts, rest);
    if (type == "cgroup2") return point;
  }
  return {};
}

// This process's own group below that mount ("/..."); empty when unknown.
std::string ownGroup() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return {};
}

std::string groupDirectory;

void removeGroup() {
  if (!groupDirectory.empty()) rmdir(groupDirectory.c_str());
}

bool isEmpty(int events) {
  char buffer[256];
  ssize_t got = pread(events, buffer, sizeof buffer - 1, 0);
  if (got <= 0) return false;
  buffer[got] = '\0';
  return std::string_view(buffer).find("populated 0") != std::string_view::npos;
}

// Removes the empty groups that PELLAX processes no longer running left in
// parent (one killed outright has no chance to remove its own).
void removeStaleGroups(const std::string& parent) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.rfind("pellax-", 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name + 7, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      rmdir((parent + "/" + entry->d_name).c_str());  // fails when in use
    }
  }
  closedir(dir);
}

ProgramGroup* makeGroup() {
  std::string mount = unifiedMount();
  std::string own = ownGroup();
  if (mount.empty() || own.empty() || own.find("..") != std::string::npos) {
    return nullptr;
  }
  if (own == "/") own.clear();
  removeStaleGroups(mount + own);
  std::string dir =
      mount + own + "/pellax-" + std::to_string(static_cast<long>(getpid()));
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return nullptr;
  auto* group = new ProgramGroup;
  group->procs_ = open((dir + "/cgroup.procs").c_str(), O_WRONLY | O_CLOEXEC);
  group->kill_ = open((dir + "/cgroup.kill").c_str(), O_WRONLY | O_CLOEXEC);
  group->events_ = open((dir + "/cgroup.events").c_str(), O_RDONLY | O_CLOEXEC);
  if (group->procs_ < 0 || group->kill_ < 0 || group->events_ < 0) {
    for (int fd : {group->procs_, group->kill_, group->events_}) {
      if (fd >= 0) close(fd);
    }
    delete group;
    rmdir(dir.c_str());
    return nullptr;
  }
  groupDirectory = dir;
  atexit(removeGroup);
  return group;
}

// Every descendant of this process, from /proc (the kernel's children
// lists are not always built in): its children, theirs, and so on. A chain
// that forks faster than one generation is killed at a time would outrun
// a loop over the children alone; killed all at once, only what was forked
// during the scan is left for the next one.
std::vector<pid_t> descendantsOfThisProcess(
    const std::vector<pid_t>& spared = {}) {
  std::map<pid_t, std::vector<pid_t>> childrenOf;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string path = std::string("/proc/") + entry->d_name + "/stat";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buffer[512];
    ssize_t got = read(fd, buffer, sizeof buffer - 1);
    close(fd);
    if (got <= 0) continue;
    buffer[got] = '\0';
    // "pid (name) state ppid ...": the name may hold blanks and ")".
    std::string_view stat(buffer, static_cast<size_t>(got));
    size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close + 4 >= stat.size()) continue;
    long parent = std::strtol(buffer + close + 4, nullptr, 10);
    childrenOf[static_cast<pid_t>(parent)].push_back(static_cast<pid_t>(pid));
  }
  closedir(proc);
  std::vector<pid_t> found;
  std::vector<pid_t> next = {getpid()};
  while (!next.empty()) {
    pid_t parent = next.back();
    next.pop_back();
    auto children = childrenOf.find(parent);
    if (children == childrenOf.end()) continue;
    for (pid_t child : children->second) {
      if (std::find(spared.begin(), spared.end(), child) != spared.end()) {
        continue;
      }
      found.push_back(child);
      next.push_back(child);
    }
  }
  return found;
}

}  // namespace

ProgramGroup* ProgramGroup::get() {
  static ProgramGroup* group = makeGroup();
  return group;
}

bool ProgramGroup::killAll(double seconds) {
  const double until = steadySeconds() + seconds;
  if (isEmpty(events_)) return true;
  while (write(kill_, "1", 1) < 0 && errno == EINTR) {
  }
  for (;;) {
    if (isEmpty(events_)) return true;
    double left = until - steadySeconds();
    if (left <= 0) return false;
    struct pollfd fd = {events_, POLLPRI, 0};
    int ms = static_cast<int>(left * 1000) + 1;
    poll(&fd, 1, ms > 50 ? 50 : ms);
  }
}

bool killEveryDescendant(double seconds) {
  const double until = steadySeconds() + seconds;
  for (;;) {
    int status = 0;
    pid_t reaped = waitpid(-1, &status, WNOHANG);
    if (reaped > 0) {
      stopSparing(reaped);
      continue;
    }
    if (reaped < 0) {
      if (errno == EINTR) continue;
      return true;  // ECHILD: none left
    }
    if (onlySparedChildrenLeft()) return true;
    std::vector<pid_t> left = descendantsOfThisProcess();
    std::erase_if(left, isSpared);
    if (left.empty()) return true;
    if (steadySeconds() >= until) return false;
    for (pid_t child : left) {
      kill(-child, SIGKILL);
      kill(child, SIGKILL);
    }
    // A killed child is reaped at once; one that is gone already (a
    // zombie) too. Wait a little for the next one to end.
    struct timespec pause = {0, 1000000};
    if (waitpid(-1, &status, WNOHANG) == 0) nanosleep(&pause, nullptr);
  }
}

bool killDescendantsBut(const std::vector<pid_t>& spared, double seconds) {
  const double until = steadySeconds() + seconds;
  for (;;) {
    std::vector<pid_t> left = descendantsOfThisProcess(spared);
    if (left.empty()) return true;
    if (steadySeconds() >= until) return false;
    for (pid_t pid : left) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
    // Only this process's own children can be reaped here; what lies below
    // them comes to it once they are gone.
    for (pid_t pid : left) {
      int status = 0;
      waitpid(pid, &status, WNOHANG);
    }
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}
void spareFromKilling(pid_t child) { sparedChildren().push_back(child); }

void stopSparing(pid_t child) { std::erase(sparedChildren(), child); }

}  // namespace pellax
