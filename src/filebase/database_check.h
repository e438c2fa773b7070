// A consistency check of one area's file database (header, index and text
// file; paths as in description_import.h), for the host stand-in's "check"
// command and for the tests that break an import on purpose, kill it, or
// run several at once.
//
// The text file is read as the host reads a description: from its offset,
// lines each ended by CR LF, until the end mark 0x20 0x00 at the start of a
// line. Cut into descriptions so from its first byte, it has description
// starts at 0 and just after every end mark. A stretch that no record
// points at the start of is the host's own text or what a killed import
// left; the one description that follows it inside its stretch starts where
// it ended, which only a record can tell.
//
// The rules it holds the database to:
//   - the header file's size is a whole number of 194-byte records and the
//     index file's a whole number of 41-byte records;
//   - descriptionOffset -1 and 0 mean "no description" (a fresh record made
//     by the host stand-in carries -1, the host keeps 0); any other negative
//     value is a problem;
//   - any other offset points into the text file with at least the two
//     closing bytes behind it (offset + 2 <= the text file's size), at the
//     start of a description: just after an end mark, or inside a stretch
//     whose start no record points at; and no other pointed offset lies
//     inside the description it points at;
//   - the description it points at has its end mark;
//   - records of different names never point at the same description;
//   - the header and the index hold as many whole records (a file emptied
//     or cut short has lost records), and every name in the index file has
//     a record in the header file;
//   - every name in the header file has a record in the index file, and the
//     first header record and the first index record of a name point at the
//     same description, except in the one state that an import killed
//     between its two record writes leaves: the header at the newer (later)
//     description, the index at the older one, both sound.
// A description's own line may hold the bytes 0x20 0x00 after its first
// character (no end mark there); a line that begins with them reads as the
// end of the description, for the host and for this check alike.
// A missing file is reported as a problem, not as a failed operation; a
// failed read is fatal (RunEnd) as everywhere else. The text file is read
// whole, under a shared lock, so that a run importing meanwhile is waited for
// rather than seen halfway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"

namespace pellax {

// The descriptionOffset of a record that has no description.
constexpr int32_t kNoDescription = -1;

// One message per problem found, in file order (header size, index size,
// their record counts, then header records, then index records), each naming
// the file, the record number and its name; empty for a sound database.
std::vector<std::string> checkFileDatabase(Env& env,
                                           std::string_view fileBaseDirectory,
                                           std::string_view fileDatabaseName);

// The offset just after the end mark of the description that starts at
// start in text, reading lines ended by CR LF until a line that begins with
// 0x20 0x00; nullopt when the text ends first. Pure.
std::optional<uint64_t> descriptionEnd(std::string_view text, uint64_t start);

}  // namespace pellax
