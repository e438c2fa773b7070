// The per-file pipeline: unpack, unpack the archives inside, scan, comment,
// import the description, log, empty the work directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "config/host_records.h"
#include "run/session.h"
#include "run/verdict.h"

namespace pellax {

// Works one file that the area walk found. foundName: the bare name from the
// DOS listing; record: the area it was found in. The scanner is given the
// work directory and the upload itself (unless SCANUPLOAD NO). With NOSCAN
// nothing is tested: an unpacker's non-zero word is named on the console and
// the file goes on. listedArea is false for an
// upload in a directory that no area lists: it is then logged as area 0 and
// no description is imported. Gives the file's verdict when the file is
// done: a file that failed (damaged, infected, not scanned) has its failure
// line in the log, its verdict line on the console and no record line; one
// that passed has its record line, and a DIZ that imported nothing says why
// on the console. Either way the file has its report line (when a report is
// open), is counted in the tally and the work directory is emptied. What
// the walk does after a failed file is the walk's to decide. A failed file
// operation, a program that cannot be started and an interrupt end the run
// (RunEnd).
FileVerdict processFile(Session& session, const std::string& foundName,
                        const FileAreaRecord& record, bool listedArea);

// Unpacks, once, every archive that the file's unpack put into the work
// directory (the host record copy of the current file tells archives), each
// into a new directory of its own inside the work directory, made for that
// run, with the unpacker started there and given the archive as it is
// stored ("../name"). Nothing an inner archive holds can replace the outer
// archive's files or the inner archive itself, which stays, so the scanner
// judges it too. Every link, FIFO, socket and device is removed after each
// unpack. Stops at the first inner unpack that fails and gives its word; 0
// when every one gave 0. unpacked: the regular files of the work directory
// after the file's unpack, as stored (HeldDirectory::
// removeLinksAndSpecialFiles gives them).
uint16_t unpackInnerArchives(Session& session, const HostConfiguration& host,
                             const std::vector<std::string>& unpacked);

}  // namespace pellax
