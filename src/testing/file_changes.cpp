/*
 * Puts real files on disk and alters them in set ways, for tests of whether a change to a file is
 * noticed. A test calls putAsBefore first, then runs the apply function of one row of fileChanges
 * on the same path, and compares what follows with the row's flags and exit number. The rows
 * differ in which of size, modification time, status-change time and inode they alter. A failed
 * stat, utimensat or mkfifo is recorded as a test failure without ending the case.
 */
#include "testing/file_changes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "dos/dos_error.h"
#include "testing/temp_dir.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

// The modification time putAsBefore gives, in seconds since the epoch.
time_t anHourAgo() { return time(nullptr) - 3600; }

// UTIME_OMIT leaves the access time alone. The call itself moves the status-change time on, and
// that time cannot be set back this way.
void setModifiedTime(const std::string& path, time_t seconds, long nanos) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    ADD_FAILURE() << "cannot set the time of " << path;
  }
}

// The status-change time of the file, to the nanosecond.
struct timespec changedAt(const std::string& path) {
  // Zeroed so that a failed stat, which only records a test failure, gives time 0 and not garbage.
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  return info.st_ctim;
}

time_t modifiedSeconds(const std::string& path, long* nanos) {
  struct stat info = {};
  if (stat(path.c_str(), &info) != 0) ADD_FAILURE() << "no " << path;
  *nanos = info.st_mtim.tv_nsec;
  return info.st_mtim.tv_sec;
}

}  // namespace

// The hour matters: a file written afterwards gets a modification time far from this one, however
// coarse the file system's clock is.
void putAsBefore(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  fs::remove_all(path, ec);
  writeFile(path, bytes);
  setModifiedTime(path, anHourAgo(), 0);
}

std::vector<FileChange> fileChanges(const std::string& sameSize,
                                    const std::string& longer) {
  std::vector<FileChange> cases;
  cases.push_back({"unchanged", [](const std::string&) {}, false, false});
  cases.push_back({"the same bytes, touched",
                   [](const std::string& path) {
                     long nanos = 0;
                     time_t seconds = modifiedSeconds(path, &nanos);
                     // putAsBefore left the nanoseconds at 0, so this sets 1; the sum must stay
                     // below 1000000000 for utimensat to take it.
                     setModifiedTime(path, seconds, nanos + 1);
                   },
                   true, false});
  cases.push_back(
      {"new bytes of the same size",
       [sameSize](const std::string& path) { writeFile(path, sameSize); }, true,
       true});
  // As cp -p, rsync -t or an unpacked copy leave it: only the status-change
  // time tells, and it moves on with the clock's tick.
  cases.push_back({"new bytes of the same size, the old time put back",
                   [sameSize](const std::string& path) {
                     long nanos = 0;
                     time_t seconds = modifiedSeconds(path, &nanos);
                     struct timespec before = changedAt(path);
                     // The file system stamps a change with its clock's
                     // tick: the write is made again until its stamp is
                     // not the last one's, as a later copy's would be.
                     for (int tries = 0;; ++tries) {
                       writeFile(path, sameSize);
                       setModifiedTime(path, seconds, nanos);
                       struct timespec after = changedAt(path);
                       if (after.tv_sec != before.tv_sec ||
                           after.tv_nsec != before.tv_nsec) {
                         break;
                       }
                       // Counting from 0, the write is made at most 1000001 times, so a clock that
                       // stands still cannot hang the test.
                       if (tries == 1000000) {
                         ADD_FAILURE() << "the change time of " << path
                                       << " never moves on";
                         break;
                       }
                     }
                   },
                   true, true});
  cases.push_back(
      {"longer", [longer](const std::string& path) { writeFile(path, longer); },
       true, true});
  cases.push_back({"replaced by another file of the same size and time",
                   [sameSize](const std::string& path) {
                     long nanos = 0;
                     time_t seconds = modifiedSeconds(path, &nanos);
                     // Written while the old file still exists, so the two have different inodes;
                     // the rename keeps the new file's size and modification time.
                     std::string next = path + ".new";
                     writeFile(next, sameSize);
                     setModifiedTime(next, seconds, nanos);
                     fs::rename(next, path);
                   },
                   true, true});
  cases.push_back({"removed", [](const std::string& path) { fs::remove(path); },
                   true, false, kErrFileNotFound});
  cases.push_back({"replaced by a directory",
                   [](const std::string& path) {
                     fs::remove(path);
                     fs::create_directory(path);
                   },
                   true, false, kErrAccessDenied});
  cases.push_back({"replaced by a FIFO",
                   [](const std::string& path) {
                     // mkfifo fails where an entry already stands, so the file goes first.
                     fs::remove(path);
                     if (mkfifo(path.c_str(), 0644) != 0) {
                       ADD_FAILURE() << "mkfifo " << path;
                     }
                   },
                   true, false, kErrAccessDenied});
  return cases;
}

}  // namespace pellax::testing
