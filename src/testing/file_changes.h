// The ways a file that a run reads for every file it works can change
// between two files, as a table for the tests of the reread rule
// (config/reread_rule.h): each case, applied to a file that putAsBefore
// wrote, says whether the next look must read the file, and what it finds.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pellax::testing {

// Writes bytes to the native path, its modification time an hour ago; a
// file left there by an earlier case (a directory, a FIFO) goes first.
void putAsBefore(const std::string& path, const std::string& bytes);

struct FileChange {
  std::string name;
  std::function<void(const std::string& path)> apply;
  bool read = false;     // the next look reads the file
  bool seesNew = false;  // ... and finds the new bytes, not the old ones
  int exitCode = 0;      // not 0: the next look ends the run with this number
};

// The cases, for a file whose bytes putAsBefore wrote. sameSize: other bytes
// of the same length; longer: other bytes, longer. A case that needs the
// file system's clock to move on writes again until it has.
std::vector<FileChange> fileChanges(const std::string& sameSize,
                                    const std::string& longer);

}  // namespace pellax::testing
