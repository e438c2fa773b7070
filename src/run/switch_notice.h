// The switches a run knows, and the start-up notice that names every other
// word given where a switch goes, so that a mistyped switch ("DIZZ") is not
// silently ignored.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "config/command_line.h"

namespace pellax {

// The words that act as switches, compared after upper-casing (so "Diz" is
// known; what each spelling does is the business of the steps that test it).
inline constexpr std::array<std::string_view, 4> kKnownSwitches = {
    "NOSCAN", "DIZ", "CMT", "NOSTOP"};

// The arguments from the second on that are no known switch, in order. In
// the AREA form (argument 1, upper-cased, is "AREA") argument 2 is the area
// number and is never given.
std::vector<std::string> ignoredArguments(const CommandLine& commandLine);

// The one console line that names the ignored arguments; "" when there are
// none. Said once per run, at start-up.
std::string ignoredArgumentsNotice(const CommandLine& commandLine);

}  // namespace pellax
