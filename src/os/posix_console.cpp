// PosixEnv's console, progress line and program starts. While a progress
// line stands, every other line goes above it: PELLAX's own lines, and the
// output of the programs it starts, which it then passes on itself.
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/confinement.h"
#include "os/posix_env.h"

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

// True when the descriptor is a pipe or a socket: a console whose reader
// may go away while the run goes on.
bool isPipe(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 &&
         (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

// True when both descriptors are the same open pipe or file.
bool sameFile(int a, int b) {
  struct stat one, two;
  return fstat(a, &one) == 0 && fstat(b, &two) == 0 &&
         one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

// The progress text as one line of the terminal: control characters as
// "?", cut to one less than the terminal's width (the cursor's place).
std::string fittedProgress(std::string_view text) {
  struct winsize size = {};
  size_t width = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col
                     ? size.ws_col
                     : 80;
  std::string line;
  for (char c : text.substr(0, width - 1)) {
    unsigned char u = static_cast<unsigned char>(c);
    line += u < 0x20 || u == 0x7f ? '?' : c;
  }
  return line;
}

// True when standard error is the terminal that standard output is.
bool standardErrorIsConsole() {
  struct stat out, err;
  return isatty(STDERR_FILENO) == 1 && fstat(STDOUT_FILENO, &out) == 0 &&
         fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
}

}  // namespace

void PosixEnv::writeConsole(std::string_view line) {
  std::string text;
  if (progressShown_) text = kEraseLine;
  text += line;
  text += '\n';
  if (progressShown_) text += progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

void PosixEnv::clearConsole() {
  if (isatty(STDOUT_FILENO)) {
    std::string text = "\x1b[2J\x1b[H";
    if (progressShown_) text += progress_ + kEraseRest;
    writeAll(STDOUT_FILENO, text.data(), text.size());
  }
}

// Looked at once: standard output stays the descriptor it was started with.
bool PosixEnv::consoleIsTerminal() {
  if (consoleIsTerminal_ < 0) consoleIsTerminal_ = isatty(STDOUT_FILENO);
  return consoleIsTerminal_ == 1;
}

void PosixEnv::writeProgress(std::string_view text) {
  if (!consoleIsTerminal()) return;
  std::string line = fittedProgress(text);
  if (line.empty() && progress_.empty()) return;
  std::string out = "\r" + line + kEraseRest;
  progress_ = std::move(line);
  progressShown_ = !progress_.empty();
  writeAll(STDOUT_FILENO, out.data(), out.size());
}

ProgramResult PosixEnv::startProgram(const ProgramStart& start) {
  if (progress_.empty() && !start.watchOutput) {
    if (!consoleIsPipe()) return startNativeProgram(start, limits_);
    // A pipe's reader may go away meanwhile (pellax ... | head -1): the
    // program's output comes through PELLAX, so the program never meets
    // the closed pipe (SIGPIPE would end it, and so fail the file).
    OutputRelay relay;
    relay.pass = [](std::string_view bytes) {
      writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
    };
    relay.standardErrorToo = sameFile(STDOUT_FILENO, STDERR_FILENO);
    return startNativeProgram(start, limits_, &relay);
  }
  // The program's lines go above the progress line, through PELLAX.
  struct Redraw {
    PosixEnv& env;
    ~Redraw() { env.endRelay(); }
  } redraw{*this};
  OutputRelay relay;
  relay.pass = [this, &start](std::string_view bytes) {
    passOutput(bytes);
    if (start.watchOutput) start.watchOutput(bytes);
  };
  relay.standardErrorToo = standardErrorIsConsole();
  return startNativeProgram(start, limits_, &relay);
}

// Looked at once, as consoleIsTerminal.
bool PosixEnv::consoleIsPipe() {
  if (consoleIsPipe_ < 0) consoleIsPipe_ = isPipe(STDOUT_FILENO);
  return consoleIsPipe_ == 1;
}

bool PosixEnv::prepareConfinement(std::string_view dosDirectory,
                                  std::string* why) {
  std::string native = map(dosDirectory);
  if (native.empty()) {
    *why = "no such drive: " + std::string(dosDirectory);
    return false;
  }
  int fd = makeConfinementRuleset(native, why);
  if (fd < 0) return false;
  if (limits_.rulesetFd >= 0) ::close(limits_.rulesetFd);
  limits_.rulesetFd = fd;
  return true;
}

void PosixEnv::setProgramTimeout(int seconds) {
  limits_.timeoutSeconds = seconds > 0 ? seconds : 0;
}

void PosixEnv::setUnpackerFileSizeLimit(uint64_t bytes) {
  limits_.unpackerFileSizeLimit = bytes;
}

// A program's output while the progress line stands: the line is taken away
// before the first byte, and drawn again after every byte that ends a line.
void PosixEnv::passOutput(std::string_view bytes) {
  if (bytes.empty()) return;
  if (progress_.empty()) {
    writeAll(STDOUT_FILENO, bytes.data(), bytes.size());
    return;
  }
  std::string text;
  if (progressShown_) text = kEraseLine;
  text += bytes;
  progressShown_ = bytes.back() == '\n';
  if (progressShown_) text += progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
}

// After the program: a line it left open is ended, and the progress line
// drawn again below it.
void PosixEnv::endRelay() {
  if (progressShown_ || progress_.empty()) return;
  std::string text = "\n" + progress_ + kEraseRest;
  writeAll(STDOUT_FILENO, text.data(), text.size());
  progressShown_ = true;
}

}  // namespace pellax
