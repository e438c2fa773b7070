// Every entry accounted for: after each unpack that ended well, the
// archive's own listing (archive_listing.h) is compared with what came out.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "dos/env.h"
#include "run/nested_unpack.h"
#include "run/session.h"

namespace pellax {

// An archive as it was unpacked: the type it was unpacked as (its archiver
// entry's extension) and its native path. An empty type: nothing was
// unpacked from it (no unpack program), so nothing is compared.
struct UnpackedArchive {
  std::string type;
  std::string nativePath;
};

// The upload as unpackToTheEnd unpacks it: the extension of the entry
// whose command it gets (its own extension's, its first bytes' type's, or
// entry 10's). upload: its DOS path; nativeUpload its native one.
UnpackedArchive uploadAsUnpacked(Env& env, const HostConfiguration& host,
                                 const std::string& upload,
                                 const std::string& nativeUpload);

// Compares the archive's listing (Session::lister, made at first use) with
// files, the survey of the unpack's directory relative (below the work
// directory; "" for the whole of it). what names the archive in the note.
// Gives the outcome that fails the file when a listed regular entry is
// missing or has another size (kEntryBound) or the listing failed
// (kListingBound); nothing when every entry is accounted for.
std::optional<UnpackOutcome> accountForEntries(
    Session& session, const UnpackedArchive& archive,
    const std::string& relative, const std::vector<SurveyedFile>& files,
    std::string_view what);

}  // namespace pellax
