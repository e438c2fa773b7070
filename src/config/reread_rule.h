// The rule for the files that a run reads for every file it works (config.ra,
// and PELLAX.CFG for its COMMENT lines): each is still opened every time, as
// the file operation it always was, so a file that was removed, replaced by
// something that is not a regular file or made unreadable fails as it always
// did; but its bytes are read again only when its stamp (env.h: identity,
// size, modification and status-change times to the nanosecond) shows that it
// may have changed since the last read. An edit between two files of a run,
// by the sysop or by another node, is read before the next file.
//
// A write within the clock tick of the change before it may leave the size
// and both times as they were. So a read vouches for the file only when the
// file had last changed at least settleNs before the stamp was taken: a write
// after the stamp then lies in a later tick and changes the status-change
// time. Until then the file is read every time. kSettleNs is 2 s, the
// coarsest time stamp a file system keeps (FAT's); with finer times an edit
// is still seen at once, the file is only read for those 2 s after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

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
