// The real system's NativeHeldDirectory (system.h): one descriptor on the
// directory that was current when it was held, through which every listing,
// sweep and emptying goes.
#pragma once

#include <memory>

#include "os/system.h"

namespace pellax {

// System::holdCurrentDirectory: opens the current directory (close-on-exec)
// and holds it; shown names it in reports. Fatal ("opening").
std::unique_ptr<NativeHeldDirectory> holdNativeCurrentDirectory(
    const ShownPath& shown);

}  // namespace pellax
