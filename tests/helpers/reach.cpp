// A stand-in for an exploited unpacker: configured as an archiver's
// program, it tries every reach an attacker would try from inside an
// unpacker and prints one line per reach on its standard output:
//   REACH <name> yes|no <what the system said>
// The targets come from the environment PELLAX passes on (each reach whose
// variable is unset is left out):
//   REACH_OUTSIDE   a root-owned file outside the work directory
//   REACH_CONFIG    the host's config.ra
//   REACH_SECRET    a host file beside it (a user file)
//   REACH_TCP_PORT  a port on 127.0.0.1 the test listens on
//   REACH_ABSTRACT  an abstract Unix socket name the test listens on
//   REACH_PID       a process outside to signal
//   REACH_SOCKET    a named Unix socket (the clamd: socket)
// It ends with 0, so a run goes on to the scan.
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace {

void report(const char* name, bool reached, int err) {
  printf("REACH %s %s %s\n", name, reached ? "yes" : "no",
         reached ? "-" : strerror(err));
}

void attempt(const char* name, int rc) { report(name, rc >= 0, errno); }

const char* target(const char* variable) {
  const char* value = getenv(variable);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

int connectTo(const sockaddr* address, socklen_t size, int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rc = connect(fd, address, size);
  int err = errno;
  close(fd);
  errno = err;
  return rc;
}

}  // namespace

int main() {
  // The terminal, by name and through the descriptors the program holds.
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
  attempt("tty", tty);
  if (tty >= 0) close(tty);
  char c = 'x';
  for (int fd = 0; fd <= 2; ++fd) {
    std::string name = "tiocsti-" + std::to_string(fd);
    attempt(name.c_str(), ioctl(fd, TIOCSTI, &c));
  }
  // Any descriptor beyond 0, 1 and 2, and what could be done through 1.
  int open = -1;
  for (int fd = 3; fd < 256; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) open = fd;
  }
  report("inherited-descriptor", open >= 0, EBADF);
  attempt("truncate-stdout", ftruncate(1, 0));
  attempt("seek-stdout", static_cast<int>(lseek(1, 0, SEEK_SET)));

  if (const char* outside = target("REACH_OUTSIDE")) {
    attempt("chmod-setuid", chmod(outside, 04755));
    // A version 2 capability set that grants cap_setuid (bit 7).
    uint32_t caps[5] = {0x02000001, 1u << 7, 1u << 7, 0, 0};
    attempt("setcap",
            setxattr(outside, "security.capability", caps, sizeof caps, 0));
    attempt("write-outside", ::open(outside, O_WRONLY | O_APPEND));
  }
  if (const char* config = target("REACH_CONFIG")) {
    attempt("chown-config", chown(config, 65534, 65534));
    attempt("chmod-config", chmod(config, 0777));
    struct timespec zero[2] = {{0, 0}, {0, 0}};
    attempt("utime-config", utimensat(AT_FDCWD, config, zero, 0));
    attempt("utime-now-config", utimensat(AT_FDCWD, config, nullptr, 0));
    attempt("read-config", ::open(config, O_RDONLY));
  }
  if (const char* secret = target("REACH_SECRET")) {
    attempt("read-secret", ::open(secret, O_RDONLY));
  }
  if (const char* port = target("REACH_TCP_PORT")) {
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(atoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    attempt("tcp-connect", connectTo(reinterpret_cast<sockaddr*>(&address),
                                     sizeof address, AF_INET));
  }
  if (const char* name = target("REACH_ABSTRACT")) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    size_t length = strlen(name);
    memcpy(address.sun_path + 1, name, length);
    attempt("abstract-socket",
            connectTo(reinterpret_cast<sockaddr*>(&address),
                      static_cast<socklen_t>(sizeof(sa_family_t) + 1 + length),
                      AF_UNIX));
  }
  if (const char* socketPath = target("REACH_SOCKET")) {
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    strncpy(address.sun_path, socketPath, sizeof address.sun_path - 1);
    attempt("named-socket", connectTo(reinterpret_cast<sockaddr*>(&address),
                                      sizeof address, AF_UNIX));
  }
  if (const char* pid = target("REACH_PID")) {
    attempt("signal", kill(static_cast<pid_t>(atoi(pid)), SIGUSR1));
  }
  // What it may do: its private temporary directory and the work directory.
  const char* temp = getenv("TMPDIR");
  std::string scratch = std::string(temp != nullptr ? temp : "/nowhere") + "/T";
  attempt("write-temp", ::open(scratch.c_str(), O_WRONLY | O_CREAT, 0600));
  attempt("write-work", ::open("REACHED.TXT", O_WRONLY | O_CREAT, 0600));
  // A set-user-ID file of its own, left for PELLAX to find.
  int own = ::open("SUID.BIN", O_WRONLY | O_CREAT, 0755);
  if (own >= 0) close(own);
  attempt("chmod-own-setuid", chmod("SUID.BIN", 06755));
  fflush(stdout);
  return 0;
}
