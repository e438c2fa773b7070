// Archives known by what they are: the first bytes of each archive type
// PELLAX can tell, and the archiver entry that serves such a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "config/host_records.h"

namespace pellax {

// How many of a file's first bytes archiveTypeOf needs at most (a tar
// header's "ustar" ends at 262).
inline constexpr size_t kSignatureBytes = 264;

// The type of archive that head (a file's first bytes, up to
// kSignatureBytes) begins as: its usual extension ("ZIP", "ARJ", "LZH",
// "7Z", "RAR", "ARC", "CAB", "WIM", "GZ", "BZ2", "XZ", "TAR"); "" for none.
std::string_view archiveTypeOf(std::string_view head);

// Every type archiveTypeOf gives, in the order the README lists them.
inline constexpr std::string_view kArchiveTypes[] = {
    "ZIP", "ARJ", "LZH", "7Z",  "RAR", "ARC",
    "CAB", "WIM", "GZ",  "BZ2", "XZ",  "TAR"};

// True when word (as written, any case) is one of kArchiveTypes.
bool isArchiveType(std::string_view word);

// kArchiveTypes as a text: "ZIP, ARJ, ..., TAR".
std::string archiveTypeList();

// The archiver entry's extension (exactly as the table lists it) that serves
// a file whose first bytes are head: the first extension of its type
// (archiveTypeOf, then the other names of that type: "LHA" for an LZH,
// "TGZ" for a GZ) that one of the ten entries lists. "" when head is no
// archive PELLAX can tell, or no entry lists its type.
std::string_view listedTypeOf(std::string_view head,
                              const HostConfigRecord& record);

}  // namespace pellax
