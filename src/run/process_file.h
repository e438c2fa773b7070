// The per-file pipeline: unpack the upload and the archives inside it to the
// end (nested_unpack.h), scan, comment, import the description, log, empty
// the work directory.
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
// work directory and the upload itself (unless SCANUPLOAD NO; with clamd:, a
// ZIP unpacked to the end and RAWSCANNER, see upload_scan.h). With NOSCAN
// nothing is tested: an unpacker's non-zero word is named on the console and
// the file goes on. An archive inside left unopened at a bound of
// PELLAX.CFG fails the file as damaged, with the bound's word in the
// verdict. listedArea is false for an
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

}  // namespace pellax
