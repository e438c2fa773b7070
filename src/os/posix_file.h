// File over a POSIX descriptor: plain system calls, no buffering of its own.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "os/env.h"

namespace pellax {

// Opens the native path close-on-exec in the mode; only a regular file is
// kept. The open never waits: it is made non-blocking and checked before the
// file is used (blocking). Fatal (RunEnd): an unmapped path (native empty) is
// 3, anything but a regular file (a directory, a FIFO, a device, a socket) 5,
// an open failure its errno's number (ENOENT 2 when the parent directory
// exists, 3 otherwise). An interrupt during the open throws RunEnd(255).
// The file's stamp (File::stamp) is the one the open's own check of it
// found, with the clock as it was just before the open.
std::unique_ptr<File> openPosixFile(std::string_view dosPath,
                                    const std::string& native, OpenMode mode);

// The identity of what a stat result describes.
FileIdentity identityFrom(const struct stat& info);

// Env::stampOf of a native path (empty: no stamp).
FileStamp stampOfNativePath(const std::string& native);

// True when the directory that would hold the native path exists.
bool parentDirectoryExists(const std::string& native);

// The DOS error number of errno err from an operation on native: ENOENT tells
// a missing file (2) from a missing directory on the way (3).
int dosErrorFor(int err, const std::string& native);

}  // namespace pellax
