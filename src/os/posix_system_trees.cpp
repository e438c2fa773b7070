// PosixSystem's tree operations, locks, walks and sockets: each hands the
// native path to the module that does the work.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/entry_removal.h"
#include "os/file_locks.h"
#include "os/file_walk.h"
#include "os/held_directory.h"
#include "os/local_socket.h"
#include "os/posix_system.h"
#include "os/work_directory_emptying.h"

namespace pellax {

// The native path says where to work; shown goes along separately as the caller's own form of that
// path.
void PosixSystem::removeLinksAndSpecialFiles(const std::string& path,
                                             const ShownPath& shown) {
  removeSpecialEntriesBeneath(path, shown);
}

// A link at path is removed itself and its target stays; a path where nothing stands is no error.
void PosixSystem::removeTree(const std::string& path, const ShownPath& shown) {
  removeTreeAt(path, shown);
}

// Takes no path: it acts on whatever directory the process is in, so the caller must have changed
// to the right one first.
void PosixSystem::emptyCurrentDirectory(const std::vector<FileIdentity>& spare,
                                        const ShownPath& shown) {
  emptyCurrentDirectoryTree(spare, shown);
}

std::unique_ptr<NativeHeldDirectory> PosixSystem::holdCurrentDirectory(
    const ShownPath& shown) {
  return holdNativeCurrentDirectory(shown);
}

// Throws a SystemError of kind kMissingDirectory when path does not exist, even with a null
// waiting.
std::unique_ptr<Lock> PosixSystem::lockDirectory(
    const std::string& path, const std::function<void()>& waiting) {
  return lockNativeDirectory(path, waiting);
}

std::unique_ptr<RegularFileWalk> PosixSystem::walkRegularFiles(
    const std::string& path, const ShownPath& shown) {
  return walkNativeRegularFiles(path, shown);
}

std::unique_ptr<PassableFile> PosixSystem::openPassableFile(
    const std::string& path, std::string_view shownAs, std::string* failure) {
  return openNativePassableFile(path, shownAs, failure);
}

std::unique_ptr<LocalSocket> PosixSystem::connect(const SocketAddress& address,
                                                  unsigned timeoutSeconds,
                                                  std::string* failure) {
  // A local path takes precedence: when it is set, the address and port are not looked at. Only an
  // empty one leads to TCP. The timeout and the failure text are passed on alike in both cases.
  if (!address.localPath.empty()) {
    return connectNativeLocalSocket(address.localPath, timeoutSeconds, failure);
  }
  return connectNativeTcp(address.address, address.port, timeoutSeconds,
                          failure);
}

}  // namespace pellax
