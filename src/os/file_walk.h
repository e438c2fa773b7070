// The regular files beneath a directory, opened for passing to another
// program over a local socket, never through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/env.h"
#include "os/unique_fd.h"

namespace pellax {

// A PassableFile over an open descriptor of this system; the local socket
// passes the descriptor itself.
class NativePassableFile : public PassableFile {
 public:
  // Takes ownership of fd.
  NativePassableFile(int fd, std::string dosPath);

  const std::string& shownAs() const override { return dosPath_; }
  int64_t readAt(uint64_t offset, char* buffer, size_t size,
                 std::string* failure) const override;
  int descriptor() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string dosPath_;
};

// Env::walkRegularFiles over the native directory (dosDirectory is the text
// the paths are given under). An empty native path (an unmapped drive) gives
// a walk that fails at once.
std::unique_ptr<RegularFileWalk> walkNativeRegularFiles(
    std::string_view dosDirectory, const std::string& native);

// Env::openPassableFile over the native path.
std::unique_ptr<PassableFile> openNativePassableFile(std::string_view dosPath,
                                                     const std::string& native,
                                                     std::string* failure);

}  // namespace pellax
