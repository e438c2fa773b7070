// Confining the programs PELLAX starts with Landlock.
//
// An unpacker may read only the system's program trees (/usr, /lib*, /bin,
// /sbin, /etc), the files and directories it is given (the upload, its own
// program's directory), /dev/null, /dev/urandom, /dev/zero and /proc/self;
// it may read and change files only beneath the work directory and its
// private temporary directory. It may not bind or connect TCP sockets
// (ABI 4 on), reach an abstract Unix socket or signal a process outside its
// own confinement (ABI 6 on). The scanner reads everywhere and may change
// files only beneath its private temporary directory; no TCP unless
// allowed. A ruleset is made for each start by the parent; the child
// applies it just before the program replaces it.
#pragma once

#include <string>
#include <vector>

namespace pellax {

// The Landlock ABI version the kernel reports; 0 when it has none (not
// built in, or turned off at boot).
int confinementAbi();

// Makes the ruleset of one unpacker start: workDir and tempDir (empty: none)
// for everything, readable (files or directories; a missing one is left
// out) to read and execute, listable (directories) to list only (the
// upload's: some unpackers look the upload up by listing its directory). Gives
// its descriptor (close-on-exec), or -1 with *why saying what failed: the
// kernel has no Landlock, or the directory or a rule could not be set up.
int makeUnpackerRuleset(const std::string& workDir, const std::string& tempDir,
                        const std::vector<std::string>& readable,
                        std::string* why,
                        const std::vector<std::string>& listable = {});

// The ruleset of one scanner start: writes beneath tempDir only (and to
// /dev/null); TCP only with allowTcp. As makeUnpackerRuleset otherwise.
int makeScannerRuleset(const std::string& tempDir, bool allowTcp,
                       std::string* why);

// makeUnpackerRuleset for the directory alone, with the system's trees and
// devices: a ruleset that confines to it.
int makeConfinementRuleset(const std::string& directory, std::string* why);

// Whether this system can confine an unpacker to directory: a ruleset of
// the unpacker's rights takes a rule for it (what makeUnpackerRuleset needs
// of the directory; the trees and devices it adds are left out where
// missing). Makes and closes one ruleset; false with *why.
bool canConfineTo(const std::string& directory, std::string* why);

// Lets the calling process read its own /proc/self under the ruleset (the
// child adds it, so the rule names the child's own entry). Only system
// calls. Gives 0, or the errno value of the failure.
int allowOwnProcEntry(int rulesetFd);

// Applies the ruleset to the calling process for good, with no_new_privs
// (required by the kernel, and a confined program then never gains rights
// by running a set-user-ID program). Only system calls: safe in a child
// between clone and exec. Gives 0, or the errno value of the failure.
int enterConfinement(int rulesetFd);

// What the confinement report of the setup check is made from.
struct ConfinementFacts {
  int abi = 0;              // confinementAbi()
  bool root = false;        // PELLAX runs as root
  std::string runAs;        // RUNAS (a user of this system, not root)
  bool runAsKnown = false;  // that user exists
  std::vector<std::string> clamdSockets;  // the clamd sockets' native paths
  bool socketHidden = false;  // their directories are out of unpackers' reach
  bool scanNet = false;       // SCANNET YES
  bool runAsRoot = false;     // RUNAS is root or PELLAX's own user
};

// The facts of this system and these settings (abi, root, the user, and
// whether the socket's directory can be hidden).
ConfinementFacts confinementFacts(const std::string& runAs,
                                  const std::vector<std::string>& clamdSockets,
                                  bool scanNet);

// The lines `pellax --check` shows about confinement, each starting with
// two blanks: the ABI, and what is and is not enforced for unpackers and
// the scanner (files, TCP, abstract sockets, signals, the user, named
// sockets).
std::vector<std::string> confinementReport(const ConfinementFacts& facts);

}  // namespace pellax
