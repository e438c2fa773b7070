// DOS file-name rules: the wildcard match of a directory listing and the test
// for a name DOS could hold. Pure functions, no allocation.
#pragma once

#include <string_view>

namespace pellax {

// True when name matches the DOS wildcard pattern, ASCII case ignored.
//
// Pattern and name are each split at their last "." (a "." in the first place
// does not split) into a name part and an extension part, and the parts are
// matched apart, as DOS matches its padded name fields: position by
// position, "?" takes any one character or the blank past the end of the
// part, "*" takes the rest of the part (whatever follows it in the part is
// ignored), any other character must be equal. So "*.*" matches every name,
// "*" and "*." only names without an extension, "A?.ZIP" both "A.ZIP" and
// "AB.ZIP", "*.ZIP" every name with the extension ZIP.
bool matchesDosPattern(std::string_view pattern, std::string_view name);

// True when DOS could hold the name: 1 to 8 characters, then optionally "."
// and 1 to 3 characters, every character a letter, a digit or one of
// ! # $ % & ( ) - @ ^ _ { } ~ (so no blank, no quote, no non-ASCII byte).
bool isDosName(std::string_view name);

// The character test of isDosName, for one character.
bool isDosNameCharacter(char c);

}  // namespace pellax
