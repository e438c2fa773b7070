// Text from files, archives and programs as the console may show it: no
// byte that a terminal reads as a control reaches it.
#pragma once

#include <string>
#include <string_view>

namespace pellax {

enum class Shown {
  // A name or a value on one console line: every byte outside printable
  // ASCII (below 32, 127 and above) as "?".
  kName,
  // A program's output passed on line by line: the control characters as
  // "?" (C0 but TAB and LF, DEL, and C1 both as the raw bytes 0x80-0x9F and
  // UTF-8 encoded, C2 80 to C2 9F, one "?" for the pair); every other byte
  // as it is, so a program's text in its own coding reads as written.
  kOutput,
};

// The text with its controls shown as "?", as `as` says.
std::string printable(std::string_view text, Shown as = Shown::kName);

}  // namespace pellax
