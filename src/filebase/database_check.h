// A consistency check of one area's file database (header, index and text
// file; paths as in description_import.h), for the host stand-in's "check"
// command and for the tests that break an import on purpose.
//
// The rules it holds the database to:
//   - the header file's size is a whole number of 194-byte records and the
//     index file's a whole number of 41-byte records;
//   - descriptionOffset -1 means "no description" (a fresh record made by
//     the host stand-in carries -1); any other negative value is a problem;
//   - an offset of 0 or more points into the text file with at least the two
//     closing bytes 0x20 0x00 behind it: offset + 2 <= the text file's size;
//   - every name in the header file has a record in the index file.
// The header and the index record of a name may point at different
// descriptions: an import killed between its two record writes leaves the
// header at the new text and the index at the old, both whole.
// A missing file is reported as a problem, not as a failed operation; a
// failed read is fatal (RunEnd) as everywhere else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace pellax {

// The descriptionOffset of a record that has no description.
constexpr int32_t kNoDescription = -1;

// One message per problem found, in file order (header size, index size,
// then header records, then index records); empty for a sound database.
std::vector<std::string> checkFileDatabase(Env& env,
                                           std::string_view fileBaseDirectory,
                                           std::string_view fileDatabaseName);

}  // namespace pellax
