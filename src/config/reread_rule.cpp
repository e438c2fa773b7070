#include "config/reread_rule.h"

#include <algorithm>

namespace pellax {

bool RereadRule::mustRead(std::string_view dosPath,
                          const FileStamp& stamp) const {
  return !read_.identity.valid || dosPath != dosPath_ ||
         !stamp.sameStateAs(read_);
}

void RereadRule::forget() { read_ = {}; }

void RereadRule::noteRead(std::string_view dosPath, const FileStamp& stamp) {
  read_ = {};
  if (!stamp.identity.valid) return;
  // A time in the future never settles: such a file is read every time.
  int64_t lastChange = std::max(stamp.modifiedNs, stamp.changedNs);
  if (lastChange >= stamp.takenNs - settleNs_) return;
  dosPath_ = dosPath;
  read_ = stamp;
}

}  // namespace pellax
