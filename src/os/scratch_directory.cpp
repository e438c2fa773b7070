// Scratch directories of PELLAX's own, outside the work directory and the
// host: where the setup check tries the scanner and the unpacker for real.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "dos/dos_error.h"
#include "os/file_error.h"
#include "os/posix_env.h"
#include "os/unique_fd.h"
#include "os/work_directory_emptying.h"

namespace pellax {
namespace {

// $TMPDIR when a program tail can carry it (absolute, no blank: tails are
// split at blanks), else /tmp.
std::string scratchParent(Env& env) {
  std::string parent = env.getVariable("TMPDIR");
  if (parent.empty() || parent[0] != '/' ||
      parent.find(' ') != std::string::npos) {
    return "/tmp";
  }
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

}  // namespace

std::string PosixEnv::makeScratchDirectory(std::string_view prefix) {
  std::string pattern = scratchParent(*this) + "/";
  pattern += prefix;
  pattern += "XXXXXX";
  // Searchable by others, as a work directory must be: as root, the
  // unpacker tried here runs under an ID of its own. Not listable.
  if (mkdtemp(pattern.data()) == nullptr ||
      chmod(pattern.c_str(), S_IRWXU | S_IXGRP | S_IXOTH) != 0) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err, err != ENOENT), "creating directory",
                   pattern, pattern);
  }
  return pattern;
}

void PosixEnv::removeScratchDirectory(const std::string& nativeDirectory) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  UniqueFd back(open(".", flags));
  UniqueFd scratch(open(nativeDirectory.c_str(), flags | O_NOFOLLOW));
  if (scratch.get() < 0) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err, err != ENOENT), "deleting",
                   nativeDirectory, nativeDirectory);
  }
  if (back.get() < 0 || fchdir(scratch.get()) != 0) {
    int err = errno;
    throwFileError(dosErrorFromErrno(err), "deleting", nativeDirectory,
                   nativeDirectory);
  }
  std::exception_ptr failure;
  try {
    emptyCurrentDirectoryTree({});
  } catch (const RunEnd&) {
    failure = std::current_exception();
  }
  bool returned = fchdir(back.get()) == 0;
  int err = returned ? 0 : errno;
  // The emptying's own failure names the entry that stayed.
  if (failure) std::rethrow_exception(failure);
  if (returned && rmdir(nativeDirectory.c_str()) != 0) err = errno;
  if (!returned || err != 0) {
    throwFileError(dosErrorFromErrno(err), "deleting", nativeDirectory,
                   nativeDirectory);
  }
}

}  // namespace pellax
