// The import of an archive's description file into the host's file database.
//
// For an area's database N in the file-base directory D:
//   header file  D + "\HDR\" + N + ".HDR"   FileHeaderRecord, 194 bytes each
//   index file   D + "\IDX\" + N + ".IDX"   FileIndexRecord, 41 bytes each
//   text file    D + "\TXT\" + N + ".TXT"   descriptions, appended only
// The description file is the first of W + "\FILE_ID.DIZ", W + "\DESC.SDN",
// W + "\DESC.SDI" (W the work directory) that is a regular file and not a
// symbolic link; a link is never followed, so an upload cannot make the import
// copy a file from outside the work directory.
//
// One import, in this order, so that no record ever points at text that is
// not there:
//   1. find the description file (none: nothing changes);
//   2. an empty text file: nothing changes (a missing one is fatal here,
//      before anything changes); otherwise lock the text file (an exclusive
//      whole-file lock, waiting for imports of other runs) and take S = its
//      size under the lock;
//   3. find the first header record and the first index record that name the
//      file (no match in either: nothing changes, no record is written);
//   4. append the description's lines (at most the bounds below), each with
//      CR LF, then 0x20 0x00, to the text file; a failed append cuts the
//      text file back to S before the run ends;
//   5. sync the text to the disk (fdatasync; a failure cuts it back too);
//   6. write the header record back with descriptionOffset S, then the index
//      record; every other byte of both is written as it was read; then
//      release the lock.
// The result is true only when some import of the call got through step 6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/command_line.h"
#include "config/host_lock_wait.h"
#include "dos/env.h"

namespace pellax {

// The console line written before a description is appended.
constexpr std::string_view kImportingLine =
    "Importing FILE_ID.DIZ into file database for ";

// A description is a few lines: an import takes at most the first
// kDescriptionMaxLines lines of the first kDescriptionMaxBytes bytes of the
// description file (each line still cut at 255 characters), drops the rest
// and says so on the console.
constexpr size_t kDescriptionMaxLines = 100;
constexpr size_t kDescriptionMaxBytes = 64 * 1024;

// What an import did: the description went in, or why not.
enum class DescriptionImport {
  kNotAsked,       // no DIZ argument
  kImported,       // appended and pointed at by both records
  kNoFile,         // the archive holds no description file
  kNoRecord,       // the area's database has no record of the upload
  kEmptyText,      // the area's text file is empty: never appended to
  kTextFull,       // the text file is past what a record can point into
  kNotListedArea,  // the upload lies in a directory no area lists
};

// The word of each result in the report: "not-asked", "imported",
// "no-file", "no-record", "empty-text", "text-full", "not-listed-area".
std::string_view descriptionImportWord(DescriptionImport result);

// True when an argument from the second on is exactly "DIZ" or "diz".
bool asksForImport(const CommandLine& commandLine);

// As importDescription, telling why nothing was imported: kImported when
// one import of the call went in; otherwise the result of the last import
// (kNotAsked when no argument asked for one).
DescriptionImport importDescriptions(
    Env& env, const CommandLine& commandLine, std::string_view logName,
    std::string_view fileBaseDirectory, std::string_view fileDatabaseName,
    std::string_view workDir, int lockWaitSeconds = kDefaultLockWaitSeconds);

// Runs one import for every argument, from the second to the last, that is
// exactly "DIZ" or "diz" (no case folded). Gives true when at least one of
// them appended a description and pointed both records at it. Fatal (RunEnd)
// on any failed operation on the database files or the description file:
// a missing header, index or text file (2, or 3 for a missing directory), a
// header or index file that the search runs off with no whole record left
// (100: an empty file, or a partial last record), a full disk (101, after the
// text file has been cut back). A lock that another program holds on the
// text file is waited for as hostFileLockWait says, for at most
// lockWaitSeconds (0: kDefaultLockWaitSeconds), then the import fails with
// 32 and nothing of the database has changed.
bool importDescription(Env& env, const CommandLine& commandLine,
                       std::string_view logName,
                       std::string_view fileBaseDirectory,
                       std::string_view fileDatabaseName,
                       std::string_view workDir,
                       int lockWaitSeconds = kDefaultLockWaitSeconds);

// Areas are numbered from 1 to kLastArea (what a file database name holds).
constexpr int kLastArea = 65535;

// The name of an area's database files: "FDB" and the area number in
// decimal, without padding (FDB7, FDB300).
std::string fileDatabaseName(uint16_t area);

// The three database paths for D and N.
std::string headerFilePath(std::string_view fileBaseDirectory,
                           std::string_view fileDatabaseName);
std::string indexFilePath(std::string_view fileBaseDirectory,
                          std::string_view fileDatabaseName);
std::string textFilePath(std::string_view fileBaseDirectory,
                         std::string_view fileDatabaseName);

// The number of the first whole record of recordSize bytes in bytes whose
// fileName (a counted string at offset 0) is exactly name, byte for byte.
// Bytes after the last whole record are not looked at. Pure.
std::optional<uint64_t> findRecordInBytes(std::string_view bytes,
                                          size_t recordSize,
                                          std::string_view name);

// The same search over an open file from record 0, read in large blocks.
// Gives nullopt when every record has been read without a match. Running off
// the end without a whole record to read is error 100 (RunEnd): a file with
// no record at all, or a partial last record reached by the search.
std::optional<uint64_t> findRecordByName(File& file, size_t recordSize,
                                         std::string_view name);

}  // namespace pellax
