// A process of another user on the machine that tries to change what an
// unpack made before the scanner sees it (tests/users_test.cpp).
//
//   pellax-test-intruder TURN TARGET...
//
// Tries, over and over, to remove each TARGET, to cut it to nothing and to
// open its directory to everyone. TURN is a FIFO that the scanner reads
// before it scans: once a reader waits there (the unpack is over), one more
// round is tried and its outcome written there as one line, "INTRUDER
// reached nothing" or "INTRUDER reached: <what> ...", and the intruder ends.
// So its last try falls between the end of the unpack and the scan, every
// time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// One round over every target; what succeeded, or "".
std::string attack(const std::vector<std::string>& targets) {
  std::string reached;
  for (const std::string& target : targets) {
    int fd = open(target.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd >= 0) {
      close(fd);
      reached += " truncated " + target;
    }
    if (unlink(target.c_str()) == 0) reached += " removed " + target;
    if (chmod(directoryOf(target).c_str(), 0777) == 0) {
      reached += " opened " + directoryOf(target);
    }
  }
  return reached;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string turn = argv[1];
  const std::vector<std::string> targets(argv + 2, argv + argc);
  std::string reached;
  for (;;) {
    reached += attack(targets);
    // Opened without waiting: it succeeds only while a reader waits.
    int fd = open(turn.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      reached += attack(targets);
      std::string line = reached.empty() ? "INTRUDER reached nothing\n"
                                         : "INTRUDER reached:" + reached + "\n";
      bool written = write(fd, line.data(), line.size()) ==
                     static_cast<ssize_t>(line.size());
      close(fd);
      return written ? 0 : 1;
    }
    usleep(1000);
  }
}
