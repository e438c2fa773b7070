// Undoing an import: a file's records pointed at no description again, as a
// record the host stand-in makes without text. The text file is the host's
// append-only store and is never changed: the description stays where it
// was written, and no record points at it any more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dos/env.h"

namespace pellax {

// What resetDescription found and did.
struct DescriptionReset {
  // The name as found in the records (name as given, or upper-cased).
  std::string name;
  // The offsets the first header and index record of the name held before;
  // nullopt when the file has no record of that kind.
  std::optional<int32_t> headerOffset, indexOffset;
  // True when a record was written (it pointed at a description).
  bool changed = false;
};

// Sets the descriptionOffset of the first header record and of the first
// index record of name in the database fileDatabaseName (FDB<n>) to
// kNoDescription; every other byte of the records, and the text file, stay
// as they are. The name is matched as given, or else upper-cased. Holds the
// exclusive whole-file lock on the text file that imports take from the
// search to the last write, so it never interleaves with a run's import.
// Writes only records that point at a description. Fatal (RunEnd) for a
// failed file operation.
DescriptionReset resetDescription(Env& env, std::string_view fileBaseDirectory,
                                  std::string_view fileDatabaseName,
                                  std::string_view name);

}  // namespace pellax
