// The scan of an upload whose unpack ended with word 0: every entry of every
// archive in it unpacked and accounted for.
//
// With PELLAX's own clamd client (SCANNER clamd:, by a socket or over TCP)
// and a second clamd named by RAWSCANNER (one whose clamd.conf says
// ScanArchive no), a ZIP upload unpacked as a ZIP, by its own entry alone,
// is not handed to SCANNER's clamd whole, which would unpack it a second
// time. SCANNER's clamd gets its tree and, in a directory HEADERS~n of the
// work directory, a file of the upload's name that holds the upload's
// skeleton (zip_skeleton.h): every byte of it that is not an entry's data,
// comments and headers included; it stays there until the work directory
// is emptied at the file's end. RAWSCANNER's clamd gets the upload whole and
// reads it as one file without unpacking it: its hash, its raw bytes, its
// comment. The two verdicts combine as combinedScan combines them. That
// holds only when the upload is the file that was unpacked (its stamp,
// taken before the unpack, unchanged when it was opened and after it was
// read), the skeleton walk admits it (no byte outside its entries and their
// directory, where an archive of its own could hide that only an unpacking
// clamd finds) and the tree holds a file of each of the walk's entries (by
// name and size). Every other upload, every upload without RAWSCANNER, and
// every other scanner, is scanned as scanFiles scans it: the upload whole,
// by SCANNER. So is an upload under kMinSkeletonUpload bytes: SCANNER's
// second unpack of it costs less than the two scans.
#pragma once

#include <cstdint>
#include <string>

#include "config/host_config.h"
#include "dos/env.h"
#include "run/session.h"
#include "tools/command_tail.h"
#include "tools/scanner.h"

namespace pellax {

inline constexpr uint64_t kMinSkeletonUpload = 64 * 1024;

// Scans the work directory and the upload (its DOS path; nativeUpload its
// native one; before: its stamp before the unpack) as above. Fatal as
// scanFiles is.
ScanResult scanUnpackedUpload(Session& session, const HostConfiguration& host,
                              const std::string& upload,
                              const std::string& nativeUpload,
                              const FileStamp& before, const KnownPaths& known);

}  // namespace pellax
