// What a program's exit code word means, for the console line that says why
// a file failed: one table of the unpackers' and scanners' own codes, and the
// names of the signals a word can carry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pellax {

// The meaning of the word that the program gave: for a word of a normal end
// (high byte 0) the program's own meaning of its code, looked up by the
// program's file name (its last component, in any case, ".exe" dropped;
// "clamd:SOCKET" reads as ClamAV); for a signal's word "ended by signal 9
// (SIGKILL)". "" for a code the table does not know. Pure.
std::string exitMeaning(std::string_view program, uint16_t word);

// The name of a signal ("SIGKILL"); "SIG" and the number for one the table
// does not name. Pure.
std::string signalName(int signal);

}  // namespace pellax
