// PosixSystem's console, progress line and program starts. While a progress
// line stands, every other line goes above it: PELLAX's own lines, and the
// output of the programs it starts, which it then passes on itself.
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/printable.h"
#include "os/confinement.h"
#include "os/posix_system.h"

namespace pellax {
namespace {

constexpr char kEraseLine[] = "\r\x1b[K";
constexpr char kEraseRest[] = "\x1b[K";

// Set once a console write fails (a pipe whose reader has gone, a terminal
// hung up): the console output stops there, the run goes on.
bool consoleGone = false;

// Writes to the console; never throws and never raises SIGPIPE (it is
// ignored). A failed write ends all console output of the process.
void writeAll(int fd, const char* data, size_t n) {
  while (n > 0 && !consoleGone) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      consoleGone = true;
      return;
    }
    data += put;
    n -= static_cast<size_t>(put);
  }
}

// The progress text as one line of the terminal: control characters as
// "?", cut to one less than the terminal's width (the cursor's place).
std::string fittedProgress(std::string_view text) {
  struct winsize size = {};
  size_t width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col
                     ? size.ws_col
                     : 80;
  std::string line = printable(text.substr(0, width - 1), Shown::kOutput);
  for (char& c : line) {
    if (c == '\t' || c == '\n') c = '?';
  }
  return line;
}

// True for an absolute path below "/" with no empty, "." or ".." component
// and no "/" at its end: the path of a directory as a lookup spells it.
bool isPlainAbsolutePath(std::string_view path) {
  if (path.size() < 2 || path[0] != '/' || path.back() == '/') return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The first directory on the way to the directory (the directory itself
// left out: it is handed over for each start) that a user of no group of
// its own, owning none of them, may not search; "" when there is none.
std::string closedToOthers(const std::string& directory) {
  // The common case in one look a step: an absolute path with no "." or
  // ".." and no link on the way or at its end is its own real path, and the
  // looks that show no link there give the modes too.
  if (isPlainAbsolutePath(directory)) {
    struct stat info;
    std::string closed;
    bool real = ::lstat("/", &info) == 0;
    if (real && (info.st_mode & S_IXOTH) == 0) closed = "/";
    for (size_t end = directory.find('/', 1); real;
         end = directory.find('/', end + 1)) {
      const std::string step = directory.substr(0, end);
      // A link (or nothing) on the way: the real path decides.
      real = ::lstat(step.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
      if (end == std::string::npos) break;
      if (real && closed.empty() && (info.st_mode & S_IXOTH) == 0) {
        closed = step;
      }
    }
    if (real) return closed;
  }
  char buffer[PATH_MAX];
  if (realpath(directory.c_str(), buffer) == nullptr) return directory;
  const std::string path = buffer;
  struct stat info;
  if (::stat("/", &info) != 0 || (info.st_mode & S_IXOTH) == 0) return "/";
  for (size_t end = path.find('/', 1); end != std::string::npos;
       end = path.find('/', end + 1)) {
    std::string step = path.substr(0, end);
    if (::stat(step.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      return step;
    }
  }
  return "";
}

}  // namespace

// Whatever a line holds (a name from an upload, a program's words), no
// control character reaches the console: they show as "?".
void PosixSystem::writeLine(std::string_view line) {
  std::string text;
  if (progressShown_) text = kEraseLine;
  text += printable(line, Shown::kOutput);
  text += '\n';
  if (progressShown_) text += progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

void PosixSystem::clear() {
  if (isatty(STDOUT_FILENO)) {
    std::string text = "\x1b[2J\x1b[H";
    if (progressShown_) text += progress_ + kEraseRest;
    writeAll(STDOUT_FILENO, text.data(), text.size());
  }
}

// Looked at once: standard output stays the descriptor it was started with.
bool PosixSystem::isTerminal() {
  if (consoleIsTerminal_ < 0) consoleIsTerminal_ = isatty(STDOUT_FILENO);
  return consoleIsTerminal_ == 1;
}

void PosixSystem::writeProgress(std::string_view text) {
  if (!isTerminal()) return;
  std::string line = fittedProgress(text);
  if (line.empty() && progress_.empty()) return;
  std::string out = "\r" + line + kEraseRest;
  progress_ = std::move(line);
  progressShown_ = !progress_.empty();
  writeAll(STDOUT_FILENO, out.data(), out.size());
}

// Every program's output comes through PELLAX, line by line, with its
// control characters shown as "?"; above the progress line when one stands.
// So no program writes to the terminal, and none meets a closed pipe.
ProgramResult PosixSystem::startProgram(const ProgramStart& start) {
  struct Redraw {
    PosixSystem& system;
    ~Redraw() { system.endRelay(); }
  } redraw{*this};
  OutputRelay relay;
  relay.pass = [this, &start](std::string_view bytes) {
    if (!(start.watchOnly && start.watchOutput)) passOutput(bytes);
    if (start.watchOutput) start.watchOutput(bytes);
  };
  return startNativeProgram(start, limits_, &relay);
}

Confinement PosixSystem::prepareConfinement(const std::string& native,
                                            std::string* why) {
  limits_.confineDirectory.clear();
  limits_.landlock = false;
  // No directory (a caller's path that names none): nothing is confined.
  if (native.empty()) {
    return limits_.unpackUsers ? Confinement::kRefused
                               : Confinement::kUnconfined;
  }
  if (limits_.unpackUsers) {
    std::string closed = closedToOthers(native);
    if (!closed.empty()) {
      *why = "unpackers run under user IDs of their own, which cannot reach " +
             native + ": " + closed +
             " is closed to other users; give it search permission for "
             "others (chmod o+x " +
             closed + ") or choose a WORKDIR they can reach";
      return Confinement::kRefused;
    }
  }
  limits_.confineDirectory = native;
  // Each start makes its own ruleset; this only shows that the kernel can
  // confine to the directory.
  limits_.landlock = canConfineTo(native, why);
  return limits_.landlock ? Confinement::kConfined : Confinement::kUnconfined;
}

bool PosixSystem::setContainment(const Containment& containment,
                                 std::string* why) {
  const std::string& runAs = containment.runAs;
  limits_.scannerTcp = containment.scannerTcp;
  limits_.unpackUsers = false;
  limits_.hiddenDirectories.clear();
  if (geteuid() != 0) return true;
  struct passwd* user = getpwnam(runAs.c_str());
  if (user == nullptr) {
    *why = "RUNAS " + runAs + " names no user of this system";
    return false;
  }
  if (user->pw_uid == 0 || user->pw_uid == geteuid()) {
    *why = "RUNAS " + runAs +
           " would have unpackers run as root; they run under user IDs of "
           "their own and never as root: remove the line";
    return false;
  }
  limits_.unpackUsers = true;
  std::vector<std::string>& hidden = limits_.hiddenDirectories;
  for (const std::string& socket : containment.hiddenSockets) {
    size_t slash = socket.rfind('/');
    if (slash == std::string::npos || slash == 0) continue;
    std::string directory = socket.substr(0, slash);
    struct stat info;
    if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      hidden.push_back(directory);
    }
  }
  // In name order a directory comes right after any that holds it; one
  // hidden already by a directory above it is left out (a file system
  // cannot be mounted where nothing shows any more).
  std::sort(hidden.begin(), hidden.end());
  std::vector<std::string> outermost;
  for (const std::string& directory : hidden) {
    const bool beneath =
        !outermost.empty() && (directory == outermost.back() ||
                               directory.starts_with(outermost.back() + "/"));
    if (!beneath) outermost.push_back(directory);
  }
  hidden = std::move(outermost);
  return true;
}

void PosixSystem::setProgramLimits(const ProgramLimits& limits) {
  limits_.timeoutSeconds =
      limits.timeoutSeconds > 0 ? limits.timeoutSeconds : 0;
  limits_.unpackerFileSizeLimit = limits.unpackerFileSizeLimit;
  limits_.unpackerWriteBounds = {limits.unpackerWriteBytes,
                                 limits.unpackerWriteEntries};
}

// A program's output: its whole lines are passed on as they come (a line's
// CR LF as LF), the rest of a line is kept for the next bytes, up to
// kLongestLine. While the progress line stands it is taken away before the
// first line and drawn again after the last.
void PosixSystem::passOutput(std::string_view bytes) {
  if (bytes.empty()) return;
  size_t end = bytes.rfind('\n');
  if (end == std::string_view::npos &&
      pendingOutput_.size() + bytes.size() < kLongestLine) {
    pendingOutput_ += bytes;
    return;
  }
  if (end == std::string_view::npos) end = bytes.size() - 1;
  pendingOutput_ += bytes.substr(0, end + 1);
  writeOutput(pendingOutput_, /*lineEnded=*/pendingOutput_.back() == '\n');
  pendingOutput_.assign(bytes.substr(end + 1));
}

void PosixSystem::writeOutput(std::string_view lines, bool lineEnded) {
  std::string kept;
  kept.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n') {
      continue;
    }
    kept += lines[i];
  }
  std::string text;
  if (progressShown_) text = kEraseLine;
  text += printable(kept, Shown::kOutput);
  progressShown_ = lineEnded && !progress_.empty();
  if (progressShown_) text += progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

// After the program: what it left of a line is passed on; a line it left
// open is ended when the progress line is drawn again below it.
void PosixSystem::endRelay() {
  if (!pendingOutput_.empty()) {
    std::string rest = std::move(pendingOutput_);
    pendingOutput_.clear();
    if (!progress_.empty()) rest += '\n';
    writeOutput(rest, rest.back() == '\n');
  }
  if (progressShown_ || progress_.empty()) return;
  std::string text = "\n" + progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
  progressShown_ = true;
}

}  // namespace pellax
