// Case-blind name lookup in a directory, with a small memory of the large
// directories scanned last.
//
// The DOS listing reports every name in upper case, so an area whose files
// are stored in lower case needs a case-blind lookup for each of them. A
// scan per lookup makes such an area cost quadratic time; here a large
// directory is scanned once and its names kept, sorted by their folded form,
// for the lookups that follow.
#pragma once

#include <string>
#include <string_view>

#include "os/system.h"

namespace pellax {

// The entry of the native directory ("" for the current one) of the system
// whose name
// equals name without regard to ASCII case, the least in byte order when
// several do; "" when there is none. An answer taken from memory is checked
// against the directory (the entry must still exist), and a name not found
// there is looked for by a fresh scan, so a file added or removed since is
// seen. (Only a second spelling of a remembered name, added since, is not.)
std::string findIgnoringCase(System& system, const std::string& directory,
                             std::string_view name);

}  // namespace pellax
