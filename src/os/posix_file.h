// NativeFile over a POSIX descriptor: plain system calls, no buffering of its
// own.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>

#include "os/system.h"

namespace pellax {

// System::openFile of the real system (its contract there).
std::unique_ptr<NativeFile> openPosixFile(const std::string& native,
                                          OpenMode mode);

// The identity of what a stat result describes.
FileIdentity identityFrom(const struct stat& info);

// The stamp of what the native path names now, fetched afresh (Look::kFresh);
// invalid for an empty path or when nothing can be looked at there.
FileStamp stampOfNativePath(const std::string& native);

}  // namespace pellax
