// The short usage text of `pellax --help` and `pellax /?`.
#pragma once

#include <string>

namespace pellax {

std::string usageText();

}  // namespace pellax
