// Runs a program and prints the processor time it used itself, without the
// time of the programs it started: what PELLAX's own work costs, beside what
// the unpackers and scanners it starts cost. Noise on a shared machine moves
// the wall-clock time of a whole run by far more than PELLAX's own share.
//
//   own_time PROGRAM [ARG...]     (PROGRAM looked up along PATH)
//
// Prints "OWN_NS <nanoseconds>" on standard error (the time the scheduler
// counted for the process itself, read from /proc while it is a zombie,
// before it is reaped) and "WALL_NS <nanoseconds>" (from just before the
// fork to its end, on the monotonic clock), and ends with the program's exit
// status (1 when it did not end normally, 2 when it could not be started or
// measured).
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: own_time PROGRAM [ARG...]\n");
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  if (pid < 0) return 2;
  siginfo_t info = {};
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  bool measured = static_cast<bool>(schedstat >> ns);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!measured) return 2;
  std::fprintf(stderr, "OWN_NS %llu\n", ns);
  std::fprintf(stderr, "WALL_NS %lld\n",
               (end.tv_sec - start.tv_sec) * 1000000000LL +
                   (end.tv_nsec - start.tv_nsec));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
