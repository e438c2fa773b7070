// The Env over the real system: the drive table, the current drive and the
// mapping of every DOS path onto a native one, then plain system calls.
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/confinement.h"
#include "platform/dos_error.h"
#include "platform/dos_listing.h"
#include "platform/dos_path.h"
#include "platform/env.h"
#include "platform/held_directory.h"
#include "platform/posix_file.h"
#include "platform/printable.h"
#include "platform/program_start.h"
#include "platform/work_directory_emptying.h"

namespace pellax {
namespace {

std::string currentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return buffer;
}

std::string realPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (path.empty() || realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

FileIdentity identityFrom(const struct stat& info) {
  FileIdentity identity;
  identity.device = static_cast<uint64_t>(info.st_dev);
  identity.inode = static_cast<uint64_t>(info.st_ino);
  identity.valid = true;
  return identity;
}

void writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;  // the console is gone; nothing left to tell
    data += put;
    n -= static_cast<size_t>(put);
  }
}

// True when the user (with the group alone) may search every directory on
// the way to the directory and write and search the directory itself once
// it is handed over, by the permission bits.
bool userMayReach(const std::string& directory, int user, int group) {
  std::string path = realPath(directory);
  if (path.empty()) return false;
  for (size_t end = 1; end <= path.size(); ++end) {
    if (end < path.size() && path[end] != '/') continue;
    std::string step = end == 1 && path[0] == '/' ? "/" : path.substr(0, end);
    if (end == path.size()) return true;  // the directory itself is handed over
    struct stat info;
    if (::stat(step.c_str(), &info) != 0) return false;
    mode_t bit = info.st_uid == static_cast<uid_t>(user)    ? S_IXUSR
                 : info.st_gid == static_cast<gid_t>(group) ? S_IXGRP
                                                            : S_IXOTH;
    if ((info.st_mode & bit) == 0) return false;
  }
  return true;
}

class PosixEnv : public Env {
 public:
  PosixEnv(DriveTable drives, int currentDrive)
      : drives_(std::move(drives)), currentDrive_(currentDrive) {}
  ~PosixEnv() override = default;
  PosixEnv(const PosixEnv&) = delete;
  PosixEnv& operator=(const PosixEnv&) = delete;

  std::unique_ptr<File> openFile(std::string_view dosPath,
                                 OpenMode mode) override {
    return openPosixFile(dosPath, map(dosPath), mode);
  }

  bool fileExists(std::string_view dosPath) override {
    std::string native = map(dosPath);
    if (native.empty()) return false;
    // O_NONBLOCK so a FIFO does not hang the test.
    int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool exists = fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return exists;
  }

  bool isPlainFile(std::string_view dosPath) override {
    std::string native = map(dosPath);
    struct stat info;
    return !native.empty() && lstat(native.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
  }

  bool directoryExists(std::string_view dosPath) override {
    std::string native = map(dosPath);
    struct stat info;
    return !native.empty() && stat(native.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode);
  }

  uint64_t fileSize(std::string_view dosPath) override {
    std::string native = map(dosPath);
    if (native.empty()) {
      throwFileError(kErrPathNotFound, "reading the size of", dosPath, native);
    }
    struct stat info;
    if (stat(native.c_str(), &info) != 0) {
      throwFileError(dosErrorFor(errno, native), "reading the size of", dosPath,
                     native);
    }
    return static_cast<uint64_t>(info.st_size);
  }

  void deleteFile(std::string_view dosPath) override {
    std::string native = map(dosPath);
    if (native.empty()) {
      throwFileError(kErrPathNotFound, "deleting", dosPath, native);
    }
    if (unlink(native.c_str()) != 0) {
      throwFileError(dosErrorFor(errno, native), "deleting", dosPath, native);
    }
  }

  FileIdentity identityOf(std::string_view dosPath) override {
    std::string native = map(dosPath);
    struct stat info;
    if (native.empty() || stat(native.c_str(), &info) != 0) return {};
    return identityFrom(info);
  }

  void changeDirectory(std::string_view dosPath) override {
    ParsedDosPath parsed = parseDosPath(dosPath);
    bool withDrive = parsed.base == DosPathBase::kDrive;
    std::string native = map(dosPath);
    if (native.empty()) {
      throwFileError(kErrInvalidDrive, "changing directory to", dosPath,
                     native);
    }
    if (chdir(native.c_str()) != 0) {
      int err = errno;
      throwFileError(err == ENOENT ? kErrPathNotFound : dosErrorFromErrno(err),
                     "changing directory to", dosPath, native);
    }
    if (withDrive) currentDrive_ = parsed.drive;
  }

  bool isCurrentDirectory(std::string_view dosPath) override {
    std::string native = map(dosPath);
    struct stat here, there;
    return !native.empty() && stat(".", &here) == 0 &&
           stat(native.c_str(), &there) == 0 &&
           identityFrom(here) == identityFrom(there);
  }

  std::vector<std::string> listFiles(std::string_view dosPattern) override {
    std::string_view directory, pattern;
    splitDosPattern(dosPattern, directory, pattern);
    std::string native = directory.empty() ? "." : map(directory);
    if (native.empty()) return {};
    return listDosNames(native, pattern);
  }

  std::vector<std::string> listFilesAndPassedOver(
      std::string_view dosPattern,
      std::vector<std::string>* passedOver) override {
    std::string_view directory, pattern;
    splitDosPattern(dosPattern, directory, pattern);
    std::string native = directory.empty() ? "." : map(directory);
    DosListing listing;
    if (!native.empty()) listing = listDosDirectory(native, pattern);
    if (passedOver != nullptr) *passedOver = std::move(listing.passedOver);
    return std::move(listing.names);
  }

  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare) override {
    emptyCurrentDirectoryTree(spare);
  }

  std::unique_ptr<HeldDirectory> holdCurrentDirectory(
      std::string_view dosName) override {
    return holdNativeCurrentDirectory(dosName);
  }

  std::string nativePath(std::string_view dosPath) override {
    return map(dosPath);
  }

  // One look where the file is there as written (the path it maps to then),
  // the lookup of nativePath only where it is not.
  FileStamp stampOf(std::string_view dosPath) override {
    FileStamp stamp =
        stampOfNativePath(writtenNativePath(dosPath, drives_, currentDrive_));
    return stamp.identity.valid ? stamp : Env::stampOf(dosPath);
  }

  std::vector<std::string> expandWildcard(
      std::string_view dosPattern) override {
    std::string_view directory, pattern;
    splitDosPattern(dosPattern, directory, pattern);
    std::string native = directory.empty() ? "." : map(directory);
    if (native.empty()) return {};
    return listMatchingPaths(native, pattern);
  }

  std::string absolutePath(std::string_view dosPath) override {
    ParsedDosPath parsed = parseDosPath(dosPath);
    std::string path(dosPath);
    char letter = static_cast<char>('A' + currentDrive_);
    switch (parsed.base) {
      case DosPathBase::kDrive:
      case DosPathBase::kNative:
        return path;
      case DosPathBase::kCurrentRoot:
        if (currentDrive_ != kNoDrive) return letter + (":" + path);
        std::replace(path.begin(), path.end(), '\\', '/');
        return path;
      case DosPathBase::kRelative:
        break;
    }
    if (path.empty()) return path;
    std::string here = realPath(".");
    std::string root = realPath(drives_.root(currentDrive_));
    bool haveRoot = !root.empty();
    if (root == "/") root.clear();
    bool onDrive = haveRoot && !here.empty() &&
                   (here == root || (here.size() > root.size() &&
                                     here.compare(0, root.size(), root) == 0 &&
                                     here[root.size()] == '/'));
    if (onDrive) {
      std::string below = here.substr(root.size());
      std::replace(below.begin(), below.end(), '/', '\\');
      return letter + (":" + below + "\\" + path);
    }
    std::replace(path.begin(), path.end(), '\\', '/');
    return (here == "/" ? "" : here) + "/" + path;
  }

  std::string getVariable(std::string_view name) override {
    const char* value = getenv(std::string(name).c_str());
    return value ? value : "";
  }

  std::string programDirectory() override {
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
  }

  LocalTime localTime() override {
    time_t now = time(nullptr);
    struct tm parts = {};
    localtime_r(&now, &parts);
    LocalTime local;
    local.day = parts.tm_mday;
    local.month = parts.tm_mon + 1;
    local.hour = parts.tm_hour;
    local.minute = parts.tm_min;
    local.second = parts.tm_sec;
    return local;
  }

  // Whatever a line holds (a name from an upload, a program's words),
  // no control character reaches the console: they show as "?".
  void writeConsole(std::string_view line) override {
    std::string text;
    if (progressShown_) text = kEraseLine;
    text += printable(line, Shown::kOutput);
    text += '\n';
    if (progressShown_) text += progress_ + kEraseRest;
    writeAll(STDOUT_FILENO, text.data(), text.size());
  }

  void clearConsole() override {
    if (isatty(STDOUT_FILENO)) {
      std::string text = "\x1b[2J\x1b[H";
      if (progressShown_) text += progress_ + kEraseRest;
      writeAll(STDOUT_FILENO, text.data(), text.size());
    }
  }

  // Looked at once: standard output stays the descriptor it was started with.
  bool consoleIsTerminal() override {
    if (consoleIsTerminal_ < 0) consoleIsTerminal_ = isatty(STDOUT_FILENO);
    return consoleIsTerminal_ == 1;
  }

  void writeProgress(std::string_view text) override {
    if (!consoleIsTerminal()) return;
    std::string line = fittedProgress(text);
    if (line.empty() && progress_.empty()) return;
    std::string out = "\r" + line + kEraseRest;
    progress_ = std::move(line);
    progressShown_ = !progress_.empty();
    writeAll(STDOUT_FILENO, out.data(), out.size());
  }

  // Every program's output comes through PELLAX, line by line, with its
  // control characters shown as "?"; above the progress line when one
  // stands.
  ProgramResult startProgram(const ProgramStart& start) override {
    struct Redraw {
      PosixEnv& env;
      ~Redraw() { env.endRelay(); }
    } redraw{*this};
    OutputRelay relay;
    relay.pass = [this](std::string_view bytes) { passOutput(bytes); };
    return startNativeProgram(start, limits_, &relay);
  }

  bool prepareConfinement(std::string_view dosDirectory,
                          std::string* why) override {
    std::string native = map(dosDirectory);
    if (native.empty()) {
      *why = "no such drive: " + std::string(dosDirectory);
      return false;
    }
    int fd = makeConfinementRuleset(native, why);
    if (fd < 0) return false;
    ::close(fd);
    if (limits_.runAsUser >= 0 &&
        !userMayReach(native, limits_.runAsUser, limits_.runAsGroup)) {
      *why = "the user of RUNAS cannot reach " + native +
             ": a directory on its way is closed to that user";
      limits_.confineDirectory.clear();
      return false;
    }
    limits_.confineDirectory = native;
    return true;
  }

  bool setContainment(const std::string& runAs, const std::string& hiddenSocket,
                      bool scannerTcp, std::string* why) override {
    limits_.scannerTcp = scannerTcp;
    limits_.runAsUser = limits_.runAsGroup = -1;
    limits_.hiddenDirectory.clear();
    if (geteuid() != 0) return true;
    struct passwd* user = getpwnam(runAs.c_str());
    if (user == nullptr) {
      *why = "RUNAS " + runAs + " names no user of this system";
      return false;
    }
    limits_.runAsUser = static_cast<int>(user->pw_uid);
    limits_.runAsGroup = static_cast<int>(user->pw_gid);
    size_t slash = hiddenSocket.rfind('/');
    if (slash != std::string::npos && slash > 0) {
      std::string directory = hiddenSocket.substr(0, slash);
      struct stat info;
      if (::stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        limits_.hiddenDirectory = directory;
      }
    }
    return true;
  }

  void setProgramTimeout(int seconds) override {
    limits_.timeoutSeconds = seconds > 0 ? seconds : 0;
  }

 private:
  int consoleIsTerminal_ = -1;  // -1: not looked at yet
  static constexpr char kEraseLine[] = "\r\x1b[K";
  static constexpr char kEraseRest[] = "\x1b[K";

  std::string map(std::string_view dosPath) const {
    return mapDosPath(dosPath, drives_, currentDrive_);
  }

  // The progress text as one line of the terminal: control characters as
  // "?", cut to one less than the terminal's width (the cursor's place).
  static std::string fittedProgress(std::string_view text) {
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

  // A program's output: its whole lines are passed on as they come (a
  // line's CR LF as LF), the rest of a line is kept for the next bytes, up
  // to kLongestLine. While the progress line stands it is taken away before
  // the first line and drawn again after the last.
  void passOutput(std::string_view bytes) {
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

  void writeOutput(std::string_view lines, bool lineEnded) {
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
  void endRelay() {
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

  static constexpr size_t kLongestLine = 64 * 1024;
  std::string pendingOutput_;

  DriveTable drives_;
  int currentDrive_;
  StartLimits limits_;
  // The progress line (writeProgress) and whether it stands on the screen
  // now; it does not while a program's output has left a line open.
  std::string progress_;
  bool progressShown_ = false;
};

}  // namespace

std::unique_ptr<Env> makePosixEnv() {
  DriveTable drives = DriveTable::fromEnvironment();
  int current = drives.driveHolding(currentDirectory());
  return std::make_unique<PosixEnv>(std::move(drives), current);
}

Env* Env::Default() {
  static Env* env = makePosixEnv().release();
  return env;
}

}  // namespace pellax
