#include "os/posix_env.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/native_path.h"
#include "dos/dos_error.h"
#include "os/directory_listing.h"
#include "os/file_error.h"
#include "os/native_paths.h"
#include "os/path_lookup.h"
#include "os/posix_file.h"
#include "os/steady_clock.h"
#include "os/unique_fd.h"

namespace pellax {

PosixEnv::PosixEnv(DriveTable drives, const std::string& startDirectory)
    : drives_(std::move(drives)) {
  if (!startDirectory.empty() && chdir(startDirectory.c_str()) != 0) {
    int err = errno;
    throwFileError(err == ENOENT ? kErrPathNotFound : dosErrorFromErrno(err),
                   "changing directory to", startDirectory, startDirectory);
  }
  currentDrive_ = driveHolding(drives_, currentDirectory());
}

PosixEnv::~PosixEnv() = default;

std::unique_ptr<Env> makePosixEnv() {
  return std::make_unique<PosixEnv>(drivesFromEnvironment(), std::string());
}

Env* Env::Default() {
  static Env* env = [] {
    // A console that goes away stops the console output only (writeAll);
    // every program started gets SIGPIPE at its default again.
    signal(SIGPIPE, SIG_IGN);
    return makePosixEnv().release();
  }();
  return env;
}

std::string PosixEnv::map(std::string_view dosPath) const {
  return mapDosPath(dosPath, drives_, currentDrive_);
}

bool PosixEnv::statMapped(std::string_view dosPath, std::string* native,
                          struct stat* info) const {
  // As stampOf: the path as written where something stands there, the
  // lookup only where nothing does.
  *native = writtenNativePath(dosPath, drives_, currentDrive_);
  if (!native->empty() && stat(native->c_str(), info) == 0) return true;
  *native = map(dosPath);
  return !native->empty() && stat(native->c_str(), info) == 0;
}

std::string PosixEnv::patternDirectory(std::string_view dosPattern,
                                       std::string_view* pattern) const {
  std::string_view directory;
  splitDosPattern(dosPattern, directory, *pattern);
  return directory.empty() ? "." : map(directory);
}

// --- Files -----------------------------------------------------------------

std::unique_ptr<File> PosixEnv::openFile(std::string_view dosPath,
                                         OpenMode mode) {
  return openPosixFile(dosPath, map(dosPath), mode);
}

bool PosixEnv::fileExists(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) return false;
  // O_NONBLOCK so a FIFO does not hang the test.
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat info;
  return fstat(fd.get(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool PosixEnv::isPlainFile(std::string_view dosPath) {
  std::string native = map(dosPath);
  struct stat info;
  return !native.empty() && lstat(native.c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

bool PosixEnv::directoryExists(std::string_view dosPath) {
  std::string native;
  struct stat info;
  return statMapped(dosPath, &native, &info) && S_ISDIR(info.st_mode);
}

bool PosixEnv::isExecutableFile(std::string_view dosPath) {
  std::string native;
  struct stat info;
  return statMapped(dosPath, &native, &info) && S_ISREG(info.st_mode) &&
         access(native.c_str(), X_OK) == 0;
}

bool PosixEnv::isWritableDirectory(std::string_view dosPath) {
  std::string native;
  struct stat info;
  // The effective user's rights, as the run's own writes are judged; a
  // read-only mount says no too.
  return statMapped(dosPath, &native, &info) && S_ISDIR(info.st_mode) &&
         faccessat(AT_FDCWD, native.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

uint64_t PosixEnv::fileSize(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "reading the size of", dosPath, native);
  }
  struct stat info;
  if (stat(native.c_str(), &info) != 0) {
    throwFileError(dosErrorFor(errno, native), "reading the size of", dosPath,
                   native);
  }
  // A FIFO or a device has no size to tell; a file that must be regular
  // is refused in its place, as an open refuses it.
  if (!S_ISREG(info.st_mode)) {
    throwFileError(kErrAccessDenied, "reading the size of", dosPath, native);
  }
  return static_cast<uint64_t>(info.st_size);
}

void PosixEnv::deleteFile(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosPath, native);
  }
  if (unlink(native.c_str()) != 0) {
    throwFileError(dosErrorFor(errno, native), "deleting", dosPath, native);
  }
}

EntryFacts PosixEnv::entryOf(std::string_view dosPath) {
  EntryFacts facts;
  std::string native = map(dosPath);
  struct stat info;
  if (native.empty() || lstat(native.c_str(), &info) != 0) return facts;
  facts.kind = S_ISREG(info.st_mode)   ? EntryFacts::Kind::kRegular
               : S_ISDIR(info.st_mode) ? EntryFacts::Kind::kDirectory
               : S_ISLNK(info.st_mode) ? EntryFacts::Kind::kLink
                                       : EntryFacts::Kind::kOther;
  facts.identity = identityFrom(info);
  facts.names = static_cast<uint64_t>(info.st_nlink);
  facts.owner = static_cast<uint32_t>(info.st_uid);
  return facts;
}

FileIdentity PosixEnv::identityOf(std::string_view dosPath) {
  std::string native;
  struct stat info;
  if (!statMapped(dosPath, &native, &info)) return {};
  return identityFrom(info);
}

// One look where the file is there as written (the path it maps to then),
// the lookup of the mapping only where it is not.
FileStamp PosixEnv::stampOf(std::string_view dosPath) {
  FileStamp stamp =
      stampOfNativePath(writtenNativePath(dosPath, drives_, currentDrive_));
  return stamp.identity.valid ? stamp : stampOfNativePath(map(dosPath));
}

// --- Directories -------------------------------------------------------------

void PosixEnv::makeDirectory(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosPath, native);
  }
  if (mkdir(native.c_str(), 0777) != 0 && errno != EEXIST) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err, err != ENOENT), "creating directory",
                   dosPath, native);
  }
}

bool PosixEnv::makeOwnDirectory(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosPath, native);
  }
  if (mkdir(native.c_str(), 0700) == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  throwFileError(dosErrorFromErrno(err, err != ENOENT), "creating directory",
                 dosPath, native);
}

std::string PosixEnv::makeNewDirectory(std::string_view dosParent,
                                       std::string_view stem) {
  std::string parent = map(dosParent);
  if (parent.empty()) {
    throwFileError(kErrPathNotFound, "creating directory", dosParent, parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n);
    std::string native = parent + "/" + name;
    // mkdir never follows a link that stands under the name.
    if (mkdir(native.c_str(), 0777) == 0) return name;
    int err = errno;
    if (err != EEXIST) {
      throwFileError(dosErrorFromErrno(err, err != ENOENT),
                     "creating directory", std::string(dosParent) + "\\" + name,
                     native);
    }
  }
}

std::string PosixEnv::makeNewLink(std::string_view dosFile,
                                  std::string_view dosParent,
                                  std::string_view stem,
                                  std::string_view extension) {
  std::string file = map(dosFile);
  if (file.empty()) {
    throwFileError(kErrPathNotFound, "linking", dosFile, file);
  }
  std::string parent = map(dosParent);
  if (parent.empty()) {
    throwFileError(kErrPathNotFound, "linking", dosParent, parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n) + "." +
                       std::string(extension);
    std::string native = parent + "/" + name;
    // Without AT_SYMLINK_FOLLOW a link under file is linked, not its target;
    // linkat never replaces what stands under the new name.
    if (linkat(AT_FDCWD, file.c_str(), AT_FDCWD, native.c_str(), 0) == 0) {
      return name;
    }
    int err = errno;
    if (err != EEXIST) {
      throwFileError(dosErrorFromErrno(err, err != ENOENT), "linking",
                     std::string(dosParent) + "\\" + name, native);
    }
  }
}

void PosixEnv::changeDirectory(std::string_view dosPath) {
  ParsedDosPath parsed = parseDosPath(dosPath);
  bool withDrive = parsed.base == DosPathBase::kDrive;
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrInvalidDrive, "changing directory to", dosPath, native);
  }
  if (chdir(native.c_str()) != 0) {
    int err = errno;
    throwFileError(err == ENOENT ? kErrPathNotFound : dosErrorFromErrno(err),
                   "changing directory to", dosPath, native);
  }
  if (withDrive) currentDrive_ = parsed.drive;
}

void PosixEnv::enterDirectoryNoFollow(std::string_view dosPath) {
  ParsedDosPath parsed = parseDosPath(dosPath);
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(kErrInvalidDrive, "changing directory to", dosPath, native);
  }
  UniqueFd fd(
      ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) {
    int err = errno;
    // A link (ELOOP) or a file (ENOTDIR) under the name is no way in.
    throwFileError(err == ENOENT                    ? kErrPathNotFound
                   : err == ELOOP || err == ENOTDIR ? kErrAccessDenied
                                                    : dosErrorFromErrno(err),
                   "changing directory to", dosPath, native);
  }
  if (fchdir(fd.get()) != 0) {
    throwFileError(dosErrorFromErrno(errno), "changing directory to", dosPath,
                   native);
  }
  if (parsed.base == DosPathBase::kDrive) currentDrive_ = parsed.drive;
}

bool PosixEnv::isCurrentDirectory(std::string_view dosPath) {
  std::string native;
  struct stat here, there;
  return statMapped(dosPath, &native, &there) && stat(".", &here) == 0 &&
         identityFrom(here) == identityFrom(there);
}

std::vector<std::string> PosixEnv::listFiles(std::string_view dosPattern) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  if (native.empty()) return {};
  return listDosNames(native, pattern);
}

std::vector<std::string> PosixEnv::listFilesAndPassedOver(
    std::string_view dosPattern, std::vector<std::string>* passedOver) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  DosListing listing;
  if (!native.empty()) listing = listDosDirectory(native, pattern);
  if (passedOver != nullptr) *passedOver = std::move(listing.passedOver);
  return std::move(listing.names);
}

std::vector<std::string> PosixEnv::listFilesAsStored(
    std::string_view dosPattern) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  if (native.empty()) return {};
  return listDosNames(native, pattern, /*asStored=*/true);
}

// --- Mapping and checks ----------------------------------------------------

std::string PosixEnv::nativePath(std::string_view dosPath) {
  return map(dosPath);
}

std::vector<std::string> PosixEnv::expandWildcard(std::string_view dosPattern) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  if (native.empty()) return {};
  return listMatchingPaths(native, pattern);
}

std::string PosixEnv::absolutePath(std::string_view dosPath) {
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
  std::string here = realPathOf(".");
  std::string root = realPathOf(drives_.root(currentDrive_));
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

std::vector<FileIdentity> PosixEnv::directoryChain(std::string_view dosPath) {
  return directoryChains({std::string(dosPath)}).front();
}

namespace {

// What lstat said of one native path, kept for the paths after it.
struct Looked {
  bool found = false;
  struct stat info = {};
};

// The chain of an absolute native path without "." or ".." parts, taken
// along its own parts when none of them is a link: then the path is its real
// path, and each part's lstat is its stat. Every part is looked at once for
// all paths (seen). Gives false, with nothing in *chain, when a part is a
// link or the path is not of that form: it must be resolved first.
bool chainAlongParts(const std::string& native,
                     std::map<std::string, Looked>& seen,
                     std::vector<FileIdentity>* chain) {
  if (native.empty() || native[0] != '/') return false;
  std::vector<std::string> prefixes = {"/"};
  std::string prefix;
  for (size_t at = 0; at < native.size();) {
    size_t next = native.find('/', at);
    if (next == std::string::npos) next = native.size();
    std::string_view part(native.data() + at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return false;
    prefix += '/';
    prefix += part;
    prefixes.push_back(prefix);
  }
  std::vector<FileIdentity> along;
  for (const std::string& path : prefixes) {
    auto known = seen.find(path);
    if (known == seen.end()) {
      Looked looked;
      looked.found = lstat(path.c_str(), &looked.info) == 0;
      known = seen.emplace(path, looked).first;
    }
    const Looked& looked = known->second;
    if (looked.found && S_ISLNK(looked.info.st_mode)) return false;
    // A missing part, or one that is no directory: no chain.
    if (!looked.found || !S_ISDIR(looked.info.st_mode)) return true;
    along.push_back(identityFrom(looked.info));
  }
  chain->assign(along.rbegin(), along.rend());
  return true;
}

}  // namespace

std::vector<std::vector<FileIdentity>> PosixEnv::directoryChains(
    const std::vector<std::string>& dosPaths) {
  std::vector<std::vector<FileIdentity>> chains;
  std::map<std::string, Looked> seen;
  // The directories above a resolved path, by real path, as first looked
  // at; an invalid identity for one that could not be.
  std::map<std::string, FileIdentity> above;
  for (const std::string& dosPath : dosPaths) {
    std::vector<FileIdentity>& chain = chains.emplace_back();
    // The path as written first: where it stands there whole, its chain
    // needs no lookup (and its parts are looked at once for all paths).
    std::string written = writtenNativePath(dosPath, drives_, currentDrive_);
    if (chainAlongParts(written, seen, &chain) && !chain.empty()) continue;
    std::string native = map(dosPath);
    if (chainAlongParts(native, seen, &chain)) continue;
    char real[PATH_MAX];
    if (native.empty() || realpath(native.c_str(), real) == nullptr) continue;
    struct stat info;
    // The path itself must be a directory; its stat is the chain's first.
    if (stat(real, &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    chain.push_back(identityFrom(info));
    std::string path = real;
    while (!path.empty() && path != "/") {
      path.resize(path.rfind('/'));
      const std::string& shown = path.empty() ? "/" : path;
      auto known = above.find(shown);
      if (known == above.end()) {
        FileIdentity identity;
        if (stat(shown.c_str(), &info) == 0) identity = identityFrom(info);
        known = above.emplace(shown, identity).first;
      }
      if (known->second.valid) chain.push_back(known->second);
    }
  }
  return chains;
}

std::optional<std::string> PosixEnv::readFileQuietly(std::string_view dosPath,
                                                     size_t maxBytes) {
  std::string native = map(dosPath);
  if (native.empty()) return std::nullopt;
  UniqueFd fd(::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info;
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  std::string bytes;
  bytes.resize(
      std::min<uint64_t>(maxBytes, static_cast<uint64_t>(info.st_size)));
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

// --- Process -----------------------------------------------------------------

std::string PosixEnv::getVariable(std::string_view name) {
  const char* value = getenv(std::string(name).c_str());
  return value ? value : "";
}

std::string PosixEnv::programDirectory() {
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return ".";
  return nativeParentOf(std::string_view(buffer, static_cast<size_t>(n)));
}

LocalTime PosixEnv::localTime() { return localTimeAt(time(nullptr)); }

LocalTime localTimeAt(int64_t secondsSinceEpoch) {
  const time_t instant = static_cast<time_t>(secondsSinceEpoch);
  struct tm parts = {};
  localtime_r(&instant, &parts);
  LocalTime local;
  local.year = parts.tm_year + 1900;
  local.utcOffsetMinutes = static_cast<int>(parts.tm_gmtoff / 60);
  local.day = parts.tm_mday;
  local.month = parts.tm_mon + 1;
  local.hour = parts.tm_hour;
  local.minute = parts.tm_min;
  local.second = parts.tm_sec;
  return local;
}

int64_t PosixEnv::monotonicMilliseconds() { return steadyMilliseconds(); }

// Without a random source the bytes come from the clock and the process id:
// a run's id must differ from another's, not resist a guess.
void PosixEnv::randomBytes(unsigned char* bytes, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = getrandom(bytes + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  if (got == n) return;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t seed = static_cast<uint64_t>(now.tv_nsec) ^
                  (static_cast<uint64_t>(now.tv_sec) << 20) ^
                  (static_cast<uint64_t>(getpid()) << 40);
  for (size_t i = got; i < n; ++i) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    bytes[i] = static_cast<unsigned char>(seed >> 56);
  }
}

}  // namespace pellax
