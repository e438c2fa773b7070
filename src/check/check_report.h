// The setup check's texts that every section uses, and its verdict.
#pragma once

#include <string>
#include <string_view>

#include "base/run_end.h"

namespace pellax {

class CheckState;

// A text for a console line: "" shows as "", anything else as it is.
std::string shown(std::string_view text);

// A fatal end's reason, for a problem line; "ended with code N" for a
// failure without one.
std::string reportText(const RunEnd& failure);

// Where a program path is not found: programs are never looked up along
// PATH, so a bare name gets a hint to give the full path; "" otherwise.
std::string notFoundHint(std::string_view program);

// The DOS error as "error N (NAME)".
std::string errorText(int dosError);

// Says the problems, one line each after "problem: ", and the verdict line;
// gives kExitNormal when there is none, kExitBadSettings otherwise.
int sayVerdict(CheckState& state);

}  // namespace pellax
