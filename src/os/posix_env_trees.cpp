// PosixEnv's tree operations, locks, walks and sockets: each maps the
// path, then hands the native path to the module that does the work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_error.h"
#include "dos/dos_listing.h"
#include "os/entry_removal.h"
#include "os/file_error.h"
#include "os/file_locks.h"
#include "os/file_walk.h"
#include "os/held_directory.h"
#include "os/local_socket.h"
#include "os/posix_env.h"
#include "os/work_directory_emptying.h"

namespace pellax {

// The native path drives the walk, while the DOS path goes along beside it and also names the
// directory when this function throws.
void PosixEnv::removeLinksAndSpecialFiles(std::string_view dosDirectory) {
  std::string native = map(dosDirectory);
  // An empty string from map counts as a path that cannot be found, so no removal starts on an
  // empty native path.
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosDirectory, native);
  }
  removeSpecialEntriesBeneath(native, dosDirectory);
}

void PosixEnv::removeEntryNamed(std::string_view dosPath) {
  std::string_view directory, name;
  splitDosPattern(dosPath, directory, name);
  // A DOS path that ends without a name asks for nothing here: the call returns before mapping and
  // raises no error.
  if (name.empty()) return;
  // A bare name has an empty directory part, so NOTES.TXT is looked for in the current directory.
  // Only the directory is mapped; the name itself is handed on as the caller spelled it.
  std::string native = directory.empty() ? "." : map(directory);
  if (native.empty()) {
    throwFileError(kErrPathNotFound, "deleting", dosPath, native);
  }
  removeEverySpelling(native, name, directory);
}

void PosixEnv::emptyCurrentDirectory(const std::vector<FileIdentity>& spare) {
  emptyCurrentDirectoryTree(spare);
}

std::unique_ptr<HeldDirectory> PosixEnv::holdCurrentDirectory(
    std::string_view dosName) {
  return holdNativeCurrentDirectory(dosName);
}

std::unique_ptr<Lock> PosixEnv::lockDirectory(
    std::string_view dosPath, const std::function<void()>& waiting) {
  // An empty mapping is not caught here as it is in the removals above: the callee gets it
  // together with the DOS path. The walk and the two path-taking opens below do the same.
  return lockNativeDirectory(dosPath, map(dosPath), waiting);
}

std::unique_ptr<RegularFileWalk> PosixEnv::walkRegularFiles(
    std::string_view dosDirectory) {
  return walkNativeRegularFiles(dosDirectory, map(dosDirectory));
}

std::unique_ptr<PassableFile> PosixEnv::openPassableFile(
    std::string_view dosPath, std::string* failure) {
  return openNativePassableFile(dosPath, map(dosPath), failure);
}

std::unique_ptr<LocalSocket> PosixEnv::connectLocalSocket(
    std::string_view dosPath, unsigned timeoutSeconds, std::string* failure) {
  return connectNativeLocalSocket(dosPath, map(dosPath), timeoutSeconds,
                                  failure);
}

std::unique_ptr<LocalSocket> PosixEnv::connectTcp(const std::string& address,
                                                  uint16_t port,
                                                  unsigned timeoutSeconds,
                                                  std::string* failure) {
  // The address is no DOS path, so it goes on unmapped.
  return connectNativeTcp(address, port, timeoutSeconds, failure);
}

}  // namespace pellax
