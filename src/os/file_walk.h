// The regular files beneath a directory, opened for passing to another
// program over a local socket, never through a link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/system.h"
#include "os/unique_fd.h"

namespace pellax {

// A PassableFile over an open descriptor of this system; the local socket
// passes the descriptor itself.
class NativePassableFile : public PassableFile {
 public:
  // Takes ownership of fd.
  NativePassableFile(int fd, std::string shownAs);

  const std::string& shownAs() const override { return shownAs_; }
  int64_t readAt(uint64_t offset, char* buffer, size_t size,
                 std::string* failure) const override;
  int descriptor() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::string shownAs_;
};

// System::walkRegularFiles over the native directory.
std::unique_ptr<RegularFileWalk> walkNativeRegularFiles(
    const std::string& native, const ShownPath& shown);

// System::openPassableFile over the native path.
std::unique_ptr<PassableFile> openNativePassableFile(const std::string& native,
                                                     std::string_view shownAs,
                                                     std::string* failure);

}  // namespace pellax
