// Stream sockets, local (Unix domain) and TCP: connecting with a deadline,
// sending with a descriptor attached (local ones), waits that an interrupt
// ends at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "os/system.h"

namespace pellax {

// System::connect to the local socket at the native path. A path too long
// for a socket address is reached through a descriptor on its directory.
std::unique_ptr<LocalSocket> connectNativeLocalSocket(const std::string& native,
                                                      unsigned timeoutSeconds,
                                                      std::string* failure);

// A LocalSocket over a duplicate of fd, a connected stream socket that
// stays the caller's; every wait on it ends timeoutSeconds from now (0: no
// limit). nullptr when fd cannot be duplicated.
std::unique_ptr<LocalSocket> localSocketOver(int fd, unsigned timeoutSeconds);

// System::connect over TCP.
std::unique_ptr<LocalSocket> connectNativeTcp(const std::string& address,
                                              uint16_t port,
                                              unsigned timeoutSeconds,
                                              std::string* failure);

}  // namespace pellax
