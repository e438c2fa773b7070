// Reads the host's files back with the same record classes that a run uses,
// and gives a report of them as console lines.
//
// Host report (hostReport):
//   config.ra: C:\RA\config.ra [/srv/c/RA/config.ra]
//   file base: C:\RA\FDB [/srv/c/RA/FDB] exists
//   archiver 1: ZIP "/usr/bin/unzip -o -qq @" program /usr/bin/unzip
//       [/usr/bin/unzip] exists
//   archiver 2: empty
//   files.ra: C:\RA\files.ra [/srv/c/RA/files.ra] 2 areas
//   area 1: C:\FILES\UP [/srv/c/FILES/UP] exists
//   area 2: no path
// (each archiver on one line). An empty extension shows as "-", an unmapped
// drive as "[unmapped drive]"; "exists" or "missing" says whether the
// program is a file, the directory a directory.
//
// File report (fileReport), for one area:
//   FDB1 in C:\RA\FDB: 2 header records, 2 index records, 40 text bytes
//   record 0: NEW.ZIP offset -1, no description
//   record 1: OLD.ZIP offset 0
//     | A description line
//     | second line
// and, where the index record of the same number differs in name or offset,
//   index record 1: OLD.ZIP offset 7 differs
// A description whose offset lies outside the text file, or whose text has
// no 0x20 0x00 terminator, is reported as such after the lines found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

class Env;

// The description stored at offset in a text file's bytes: its lines up to
// the 0x20 0x00 terminator, each line ended by CR LF.
struct StoredDescription {
  enum class Status {
    kNone,          // offset -1
    kComplete,      // lines, then the terminator
    kOutside,       // offset negative (not -1) or past the end
    kUnterminated,  // the text ends before a terminator
  };
  Status status = Status::kNone;
  std::vector<std::string> lines;
};
StoredDescription storedDescriptionAt(std::string_view text, int32_t offset);

// The lines of the host report, read through env. Fatal when config.ra or
// files.ra cannot be read.
std::vector<std::string> hostReport(Env& env);

// The lines of area's file report. Fatal when config.ra or one of the area's
// database files cannot be read.
std::vector<std::string> fileReport(Env& env, uint16_t area);

// The whole content of a file. Fatal.
std::string readWholeFile(Env& env, std::string_view dosPath);

// The file-base directory of config.ra. Fatal.
std::string readFileBaseDirectory(Env& env);

}  // namespace pellax
