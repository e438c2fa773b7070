// Writes the host's files from a HostDescription, through the Env (so the
// drive mapping applies):
//   config.ra and files.ra in the directory named by RA ("\" when unset);
//   for every area that has file records, or a path, and when the
//   description names a file-base directory D: D\HDR\FDB<n>.HDR,
//   D\IDX\FDB<n>.IDX and D\TXT\FDB<n>.TXT (empty files for an area without
//   file records).
// Missing directories on the way to these files (RA's, D and its HDR, IDX and
// TXT) are created; area directories are not. Existing files are replaced.
// Every failed file operation is fatal (RunEnd).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_description.h"

namespace pellax {

class Env;

// The bytes of the files, before they are written.
struct HostFiles {
  std::string config;  // config.ra: one record
  std::string areas;   // files.ra: one record per area
  struct Database {
    uint16_t area = 0;
    std::string header, index, text;
  };
  std::vector<Database> databases;  // in area order
};

// Builds the files' bytes; pure.
HostFiles buildHostFiles(const HostDescription& description);

// Builds and writes them; gives the DOS path of every file written, in the
// order written.
std::vector<std::string> writeHost(Env& env,
                                   const HostDescription& description);

// True when the DOS path is a drive's root: empty, "\", "C:" or "C:\".
bool isDriveRoot(std::string_view dosPath);

// Creates every missing directory of dosPath, from its first component on
// (a drive letter or root alone is never created).
void makeDirectories(Env& env, std::string_view dosPath);

}  // namespace pellax
