// Removing what no program may meet in the work directory: the symbolic
// links, FIFOs, sockets and devices that an unpacker made, and whatever
// stands under a name PELLAX is about to create.
//
// Every walk goes through descriptors (openat with O_NOFOLLOW, unlinkat), so
// no link is ever followed, and holds at most two directory descriptors
// however deep the tree: it climbs back by ".." only after checking that
// ".." is, by identity, the directory it came down from. A tree changed
// under the walk so that it is not ends the walk (fatal) rather than
// leaving the directory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/system.h"

namespace pellax {

// Removes, anywhere beneath the native directory, every entry that is
// neither a regular file nor a directory, and gives every subdirectory owner
// read, write and search permission. Fatal (SystemError, "deleting", the
// entry named by shown.beneath of its path below) on the first entry that
// cannot be removed or entered.
void removeSpecialEntriesBeneath(const std::string& nativeDirectory,
                                 const ShownPath& shown);

// removeSpecialEntriesBeneath of the directory open as directoryFd, which
// stays open (nativeDirectory and shown name it in reports). Holds at
// most two more descriptors. With topFiles, gives the names of the regular
// files it left in the directory itself, in the directory's order, from the
// same reading.
void removeSpecialEntriesBeneathHeld(
    int directoryFd, const std::string& nativeDirectory, const ShownPath& shown,
    std::vector<std::string>* topFiles = nullptr);

// removeSpecialEntriesBeneathHeld beneath the subdirectory relative of the
// directory open as directoryFd ("" for that directory itself; never
// entered through a link), and gives in *files the path below directoryFd
// of every regular file it left there. With entries, adds to *entries every
// entry it met there, of any kind: files, directories, and the entries it
// removed.
void removeSpecialEntriesBeneathHeldAt(int directoryFd,
                                       const std::string& relative,
                                       const std::string& nativeDirectory,
                                       const ShownPath& shown,
                                       std::vector<std::string>* files,
                                       uint64_t* entries = nullptr);

// Makes everything beneath the directory open as directoryFd (which stays
// open, and is itself left as it is) the calling process's again, in the
// same walk: every entry gets its user and group; every subdirectory mode
// 0700, before its entries are read, so that no one else may change them
// meanwhile; every regular file mode 0644 (its execute bits kept), without
// set-user-ID or set-group-ID bit or file capabilities. A non-directory
// with another link, not owned by unpacker (the ID that made the tree), is
// never changed: unless it is a regular file of the caller's that no one
// else may write (taken back under another name), it is a link to a file
// from outside, removed. Needs root. Fatal
// ("deleting", the entry's native path) on the first entry that cannot be
// taken back.
void takeBackTreeBeneathHeld(int directoryFd,
                             const std::string& nativeDirectory,
                             uid_t unpacker);

// System::removeTree: removes whatever stands at native, never following it,
// a directory with everything beneath it. Nothing there is not an error.
// Fatal as above, the entry itself named shown.text.
void removeTreeAt(const std::string& native, const ShownPath& shown);

}  // namespace pellax
