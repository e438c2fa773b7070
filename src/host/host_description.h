// The host description: a line-based text that a person writes by hand to say
// what the host's files hold, and its parsed form (HostDescription).
//
// One statement per line; blanks and tabs separate the words. A line whose
// first non-blank character is "#" is a comment; blank lines are ignored.
// Comments never follow a statement on its line ("#" may be part of a command
// or a description). A line may end in LF or CR LF.
//
//   filebase DIR                  the file-base directory of config.ra (at
//                                 most once; at most 79 characters)
//   archiver EXT [COMMAND]        the next archiver entry, 1 to 10 in order;
//                                 EXT "-" stands for an empty extension (at
//                                 most 3 characters, stored as written, so
//                                 "zip" stays lower case); COMMAND is the rest
//                                 of the line, at most 121 characters, empty
//                                 when missing ("archiver -" is an empty
//                                 entry); entries not given stay empty
//   area [PATH]                   the next record of files.ra, area 1 first;
//                                 no PATH gives a record with an empty path
//   file N NAME [TEXT]            the next file record of area N: one record
//                                 in FDB<N>.HDR and one in FDB<N>.IDX, NAME at
//                                 most 12 characters, stored as written.
//                                 Without TEXT the record's descriptionOffset
//                                 is -1 (no description). TEXT is split at
//                                 every "|" into description lines, each with
//                                 its surrounding blanks removed; they are
//                                 appended to FDB<N>.TXT as CR LF lines ended
//                                 by 0x20 0x00, and both records point at them.
//   file N NAME @OFFSET           a file record whose descriptionOffset is
//                                 OFFSET (signed 32-bit decimal) and that
//                                 writes no text, for damaged databases
//   raw config OFFSET HEX...      sets bytes of the config.ra record
//   raw area N OFFSET HEX...      sets bytes of area N's files.ra record
//   raw hdr N K OFFSET HEX...     sets bytes of header record K (from 0) of
//                                 area N
//   raw idx N K OFFSET HEX...     the same for the index record
//   raw text N HEX...             appends bytes to FDB<N>.TXT at this point
//                                 among area N's file lines
//
// OFFSET and the numbers N and K are decimal. HEX is one or more words of hex
// digit pairs ("4142 43" gives the bytes 41 42 43). Raw bytes are set after
// the named fields, so they may overwrite them; every byte that no statement
// sets is 0. "file" and "raw" lines may refer to areas given by later "area"
// lines; the FDB statements need a "filebase" line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellax {

// Bytes to set inside one record.
struct RawBytes {
  size_t offset = 0;
  std::string bytes;
  bool operator==(const RawBytes&) const = default;
};

struct DescribedArchiver {
  std::string extension;
  std::string unpackCommand;
  bool operator==(const DescribedArchiver&) const = default;
};

struct DescribedArea {
  std::string path;
  std::vector<RawBytes> raw;
};

// One step in building an area's database, in the order of the lines: a file
// record (with or without description text), or raw bytes for the text file.
struct DatabaseItem {
  enum class Kind { kFile, kText };
  Kind kind = Kind::kFile;
  std::string fileName;
  // kFile: nullopt gives a record without description (offset -1, or
  // fixedOffset when set); a value, even with no lines, appends the text.
  std::optional<std::vector<std::string>> description;
  std::optional<int32_t> fixedOffset;
  // kText: the bytes appended.
  std::string text;
};

// Raw bytes for one header or index record (record numbered from 0).
struct RecordBytes {
  size_t record = 0;
  RawBytes raw;
};

struct AreaDatabase {
  std::vector<DatabaseItem> items;
  std::vector<RecordBytes> headerRaw;
  std::vector<RecordBytes> indexRaw;
};

struct HostDescription {
  bool hasFileBase = false;
  std::string fileBaseDirectory;
  std::vector<DescribedArchiver> archivers;  // at most 10, entry 1 first
  std::vector<RawBytes> configRaw;
  std::vector<DescribedArea> areas;  // area 1 first
  // Keyed by area number; only areas that "file" or "raw" lines named.
  std::map<int, AreaDatabase> databases;
};

// A description that cannot be read; what() is
//   "<sourceName>:<line>: <statement>: <problem>"
class HostDescriptionError : public std::runtime_error {
 public:
  HostDescriptionError(std::string message, int line)
      : std::runtime_error(std::move(message)), line_(line) {}
  int line() const { return line_; }

 private:
  int line_;
};

// Parses the text of a description. sourceName is the name used in error
// messages (the description file's name). Throws HostDescriptionError on the
// first problem; never touches any file.
HostDescription parseHostDescription(std::string_view text,
                                     std::string_view sourceName);

}  // namespace pellax
