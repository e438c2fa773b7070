// Which archiver entries open a file: the entry of the type its first bytes
// show and the entry of the type its name gives, each in turn, and the
// container type that no entry opens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/host_records.h"

namespace pellax {

struct ArchiveClaims {
  // The extensions (as the table lists them) of the entries that unpack the
  // file, each entry once: the one its bytes' type names first, then the one
  // its name's type names when that is another entry.
  std::vector<std::string> extensions;
  // The container type the file's first bytes show (archiveTypeOf) when no
  // entry claims the file at all and unopenedTypes does not name the type;
  // "" otherwise. Such a file is not checked to the end. (An entry that
  // claims it by its name only is judged by its own word: 7z opens a WIM
  // named .7Z by its content.)
  std::string unopened;
};

// True when the entry that chooseArchiver gives for extension has an unpack
// program (an unpack command with a program and a tail).
bool entryHasProgram(const HostConfigRecord& record,
                     std::string_view extension);

// The claims on a file whose name gives nameType (lastExtensionOf for a
// name an unpacker brought out, extensionOf for the upload's DOS name) and
// whose first bytes (up to kSignatureBytes) are head. An entry serves a type
// only when it lists it exactly (listedTypeOf for the bytes' type and its
// other names, isArchiverExtension for the name's: an empty extension field
// serves a name without a type) and has a program; entry 10 is never taken
// for an unlisted type here. unopenedTypes: UNOPENED's
// words, upper-cased.
ArchiveClaims archiveClaims(std::string_view nameType, std::string_view head,
                            const HostConfigRecord& record,
                            const std::vector<std::string>& unopenedTypes);

}  // namespace pellax
