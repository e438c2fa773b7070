// The real system's HeldDirectory (env.h): one descriptor on the directory
// that was current when it was held, through which every listing, sweep and
// emptying goes.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "os/env.h"

namespace pellax {

// Opens the current directory (close-on-exec) and holds it; dosName names it
// in reports. Fatal ("opening", dosName): the directory cannot be opened.
std::unique_ptr<HeldDirectory> holdNativeCurrentDirectory(
    std::string_view dosName);

// HeldDirectory::anyEntry of the directory at native (dosName for reports).
std::string anyEntryOfNative(const std::string& native,
                             std::string_view dosName);

}  // namespace pellax
