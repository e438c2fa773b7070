// The rule for the files that a run reads for every file it works (config.ra,
// and PELLAX.CFG for its COMMENT lines): before every file each is looked at
// by its path (Env::stampOf: identity, size, modification and status-change
// times to the nanosecond, fetched afresh from a network file system), and
// opened and read again only when that stamp differs from the one its last
// read found. An edit between two files of a run, by the sysop or by another
// node, is so read before the next file; and a file that was removed,
// replaced (by anything, a FIFO or a directory too) or changed in its mode
// has another stamp or none, so it is opened and fails as it always did.
//
// A write within the clock tick of the change before it may leave the size
// and both times as they were. So a read vouches for the file only when the
// file had last changed at least settleNs before the read's own stamp was
// taken: a write after that lies in a later tick and changes the
// status-change time (which no program can set back). Until then the file is
// read every time. kSettleNs is 2 s, the coarsest time stamp a file system
// keeps (FAT's); with finer times an edit is still seen at once, the file is
// only read for every file in the 2 s after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/env.h"

namespace pellax {

class RereadRule {
 public:
  static constexpr int64_t kSettleNs = 2'000'000'000;

  explicit RereadRule(int64_t settleNs = kSettleNs) : settleNs_(settleNs) {}

  // True when the file opened by dosPath, whose open found stamp, must be
  // read: no read has been noted, or the last one was of another path, could
  // not vouch for the file (not settled, or no stamp), or found another
  // stamp.
  bool mustRead(std::string_view dosPath, const FileStamp& stamp) const;

  // Forgets the last read: the next mustRead is true. Called before a read,
  // so that one that fails half-way is never taken for the file's content.
  void forget();

  // Notes that the file opened by dosPath with stamp has been read whole.
  void noteRead(std::string_view dosPath, const FileStamp& stamp);

 private:
  int64_t settleNs_;
  std::string dosPath_;
  FileStamp read_;  // of the last read that vouches; invalid when none
};

}  // namespace pellax
