// Confining a program to one directory with Landlock.
//
// A confined program may create, write, truncate, rename, link and remove
// only beneath the directory (and write /dev/null); it may read and execute
// everywhere, and may not send signals to processes outside its own
// confinement (kernels that can scope signals). The ruleset is made once;
// every start applies it in the child, just before the program replaces
// the child, so a start costs two system calls more.
#pragma once

#include <string>

namespace pellax {

// The Landlock ABI version the kernel reports; 0 when it has none (not
// built in, or turned off at boot).
int confinementAbi();

// Makes the ruleset for the native directory. Gives its descriptor
// (close-on-exec), or -1 with *why saying what failed: the kernel has no
// Landlock, or the directory or a rule could not be set up.
int makeConfinementRuleset(const std::string& directory, std::string* why);

// Applies the ruleset to the calling process for good, with no_new_privs
// (required by the kernel, and a confined program then never gains rights
// by running a set-user-ID program). Only system calls: safe in a child
// between clone and exec. Gives 0, or the errno value of the failure.
int enterConfinement(int rulesetFd);

}  // namespace pellax
