// The separators of a DOS path text: "\" and "/" both separate components.
#pragma once

namespace pellax {

constexpr bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace pellax
