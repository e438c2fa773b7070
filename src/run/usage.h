// The short usage text of `pellax --help` and `pellax /?`, and the version
// line of `pellax --version`.
#pragma once

#include <string>

namespace pellax {

std::string usageText();

// The first line of the usage: the version and the build
// ("PELLAX v2.00 (build 2.0.0-...) - ..."), for `pellax --version`.
std::string versionLine();

}  // namespace pellax
