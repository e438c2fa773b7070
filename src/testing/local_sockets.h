// Test helpers: local sockets to connect to.
#pragma once

#include <sys/socket.h>

#include <string>

namespace pellax::testing {

// A socket of the given type bound at the native path (through a descriptor
// on its directory when the path is too long for an address), listening
// when it is a stream socket; its descriptor, which the caller closes (the
// entry at path stays).
int bindSocket(const std::string& path, int type = SOCK_STREAM);

}  // namespace pellax::testing
