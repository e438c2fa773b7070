// The bounds of the watch on what unpackers write while they run
// (Env::setUnpackerWriteBounds, write_watch.h): MAXBYTES and MAXFILES held on
// the disk for the whole work directory, every level of an upload at once.
#pragma once

#include <cstdint>

#include "config/settings.h"
#include "os/write_watch.h"

namespace pellax {

// The bounds for the whole work directory: MAXBYTES, and twice MAXFILES
// entries. The entries there are those the unpacks made, which the nested
// unpack's tally counts, and at most one directory of PELLAX's own per inner
// archive, itself a counted file: so past twice MAXFILES the tally is past
// MAXFILES too, and no look ever walks more than that.
WriteBounds workDirectoryWriteBounds(const UnpackBounds& bounds);

// What is left of workDirectoryWriteBounds for an unpack into a directory of
// its own, when the rest of the work directory holds files of heldBytes in
// all and heldEntries entries: so the whole work directory stays within the
// bounds however many unpacks share them. Never 0 (no bound): once nothing
// is left, one byte and one entry, which the tally after the unpack fails
// (it fails past MAXBYTES and MAXFILES exactly).
WriteBounds writeBoundsLeft(const UnpackBounds& bounds, uint64_t heldBytes,
                            uint64_t heldEntries);

}  // namespace pellax
