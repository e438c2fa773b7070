// The values and objects the System (os/system.h) gives and takes besides
// programs and sockets: locks and their waits, identities, stamps and looks
// of entries, open modes, directory entries, the open file, the held
// directory, the local time and the console. All paths here are native.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "os/system_error.h"

namespace pellax {

// How a whole-file lock is shared: kShared locks of several open files
// coexist, a kExclusive one excludes every other.
enum class LockMode { kShared, kExclusive };

// The wait for a whole-file lock that another open file holds.
struct LockWait {
  // The longest wait in seconds; then the lock fails (a SystemError of
  // kind kLockTimedOut, its cause saying how long it waited). 0: until the
  // lock is free.
  int seconds = 0;
  // Called once, before the first pause (the lock was not free at once).
  std::function<void()> waiting;
};

// Identifies a file or directory independent of its name (device and inode).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool valid = false;
  bool operator==(const FileIdentity&) const = default;
};

// What tells one state of a file from another without reading it: its
// identity, its size and its modification and status-change times to the
// nanosecond, with the system clock at the moment they were taken. Any write,
// truncation, change of mode or replacement under the name gives a new
// status-change time (or a new identity), except a write within the clock
// tick of the last change, which file systems may stamp alike.
struct FileStamp {
  FileIdentity identity;  // invalid: no stamp could be taken
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // nanoseconds since the epoch
  int64_t changedNs = 0;
  int64_t takenNs = 0;  // the system clock just before the stamp was taken

  // Both valid and the same file in the same state (takenNs aside).
  bool sameStateAs(const FileStamp& other) const {
    return identity.valid && other.identity.valid &&
           identity == other.identity && size == other.size &&
           modifiedNs == other.modifiedNs && changedNs == other.changedNs;
  }
};

enum class OpenMode {
  kRead,       // an existing file, for reading
  kReadWrite,  // an existing file, for reading and writing in place
  kAppend,     // an existing file, every write at its end
  kCreate,     // created, or cut to 0 bytes when it exists; for writing
  kCreateNew,  // created for writing; fails when anything stands under the
               // name (a symbolic link is never followed or written through)
  // An existing file, or a new empty one when there is none, never cut;
  // every write at its end, reads and truncate in place.
  kAppendOrCreate,
  // As kAppendOrCreate, but never through a symbolic link in the last
  // component: a link there is refused (kRefused), never written through.
  kAppendOrCreateNoFollow,
};

// A lock held for as long as the object lives. The system releases it at
// once when the process ends, however it ends.
class Lock {
 public:
  virtual ~Lock() = default;
};

struct LocalTime {
  int day = 1;    // 1..31
  int month = 1;  // 1..12
  int hour = 0;   // 0..23
  int minute = 0;
  int second = 0;
  int year = 1980;
  int utcOffsetMinutes = 0;  // east of UTC: +60 for CET
};

// A regular file that a held directory's surveyFiles found.
struct SurveyedFile {
  std::string path;  // below the held directory, "/" between components
  uint64_t size = 0;
  std::string head;  // its first bytes
};

// What an entry is.
enum class EntryKind { kNone, kRegular, kDirectory, kLink, kOther };

// What one look at a path found (stat or lstat, see Look).
struct EntryLook {
  EntryKind kind = EntryKind::kNone;  // kNone: nothing could be looked at
  int error = 0;                      // for kNone, the errno that said why
  FileIdentity identity;              // invalid for kNone
  uint64_t size = 0;                  // in bytes
  uint32_t mode = 0;                  // permission and set-ID bits (07777)
  uint32_t owner = 0;                 // the owner's user ID
  uint64_t links = 0;                 // the number of hard links
  int64_t modifiedNs = 0;             // nanoseconds since the epoch
  int64_t changedNs = 0;              // status change, likewise
};

enum class Look {
  kFollow,    // a symbolic link is followed (stat)
  kNoFollow,  // the last component is never followed (lstat)
  // As kFollow, the attributes fetched afresh where a network file system
  // would otherwise answer from its cache, so that an edit made on another
  // machine shows at once.
  kFresh,
};

// What System::mayAccess asks, as this process's effective user.
enum class Access {
  kRead,     // open it for reading (faccessat R_OK, the effective user)
  kExecute,  // run the file (access X_OK)
  // Make and remove entries in the directory (write and search, a
  // read-only mount says no too).
  kChangeEntries,
};

// Whether a new directory's mode loses the bits of the process's umask.
enum class Umask { kApplied, kIgnored };

// One entry of a directory: its name as stored ("." and ".." never given)
// and its kind, the last component never followed (a link is kLink).
struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kNone;
};

// An open file of the system. Every method is fatal on failure
// (SystemError, with the path the file was opened by). Opened close-on-exec,
// so no descriptor ever reaches a child program.
class NativeFile : public ByteSource, public ByteSink {
 public:
  virtual ~NativeFile() = default;

  // Reads up to n bytes at the current position and advances it. Gives fewer
  // than n bytes only at the end of the file (0 there).
  size_t read(char* buf, size_t n) override = 0;

  // Reads exactly n bytes at offset, without moving the current position.
  // Meeting the end of the file first is kReadPastEnd.
  virtual void readRecord(uint64_t offset, char* buf, size_t n) = 0;

  // Writes all n bytes at the current position (the end, for kAppend) and
  // advances it. A write that puts nothing counts as ENOSPC; writing to a
  // descriptor not open for writing as EACCES; after close,
  // kNotOpenForOutput.
  void write(const char* data, size_t n) override = 0;

  // Writes all n bytes at offset, without moving the current position.
  virtual void writeAt(uint64_t offset, const char* data, size_t n) = 0;

  // The file's size in bytes.
  virtual uint64_t size() = 0;

  // Cuts the file to size bytes; the current position is unchanged.
  virtual void truncate(uint64_t size) = 0;

  // Closes the file, checked. The destructor of a file that was not closed
  // closes it unchecked.
  virtual void close() = 0;

  // Takes a lock on the whole file, held through this open file (an
  // open-file-description record lock: other open files of this process,
  // other processes and programs that lock with fcntl all see it). Waits
  // while another open file holds a conflicting lock, as wait says, and
  // throws RunEnd(255) when an interrupt arrives meanwhile; past
  // wait.seconds, kLockTimedOut. kExclusive needs the file open for
  // writing, kShared for reading (else kRefused). Closing the file, and the
  // end of the process however it ends, release the lock.
  virtual void lockWhole(LockMode mode, const LockWait& wait) = 0;

  // Releases the lock taken by lockWhole.
  virtual void unlock() = 0;

  // Makes the file's data written so far reach the disk (fdatasync).
  virtual void syncData() = 0;

  // The file's stamp as the open found it, taken before any byte was read.
  // Never fails.
  virtual FileStamp stamp() const = 0;

  // The native path the file was opened by.
  virtual const std::string& path() const = 0;
};

// A directory held by a descriptor (close-on-exec) for as long as the
// object lives: every listing, sweep and emptying through it reaches that
// very directory, whatever is renamed or replaced under its name meanwhile.
// Failures name the entries beneath it by the ShownPath it was held with.
class NativeHeldDirectory {
 public:
  virtual ~NativeHeldDirectory() = default;

  // The directory's entries, in no set order. False, touching *entries
  // only to clear it, when it cannot be read. Never fatal.
  virtual bool list(std::vector<DirectoryEntry>* entries) = 0;

  // As System::removeLinksAndSpecialFiles of this directory; gives the
  // names of the regular files it left in the directory itself, as stored,
  // in the directory's order, from the same reading. Fatal.
  virtual std::vector<std::string> removeLinksAndSpecialFiles() = 0;

  // As removeLinksAndSpecialFiles, beneath the subdirectory relative only
  // (a path below this directory, "/" between components, as stored; ""
  // for the whole directory), never through a link; and gives every regular
  // file beneath it, in no set order, with its size and its first headBytes
  // bytes (all of a shorter file): each is opened once, never through a
  // link, without blocking. A file gone meanwhile is left out. With
  // entries, *entries gets how many entries of any kind the sweep met
  // beneath relative: the regular files, the directories, and the links
  // and special files it removed. Fatal.
  virtual std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                                size_t headBytes,
                                                uint64_t* entries) = 0;

  // Takes group and other write permission and the set-ID bits off the
  // directory itself, where this process may change its mode (left as it
  // is otherwise). Never fatal.
  virtual void closeToOthers() = 0;

  // As System::emptyCurrentDirectory, of this directory, a failure named
  // by the entry's path below it alone (in the separator it was held with).
  // A directory removed meanwhile is kMissingDirectory. Fatal.
  virtual void empty(const std::vector<FileIdentity>& spare) = 0;

  // The name of one entry of this directory, of any kind and name ("." and
  // ".." aside), as it is stored; "" when the directory is empty. Fatal: the
  // directory cannot be read.
  virtual std::string anyEntry() = 0;

  // The directory's absolute native path as it was when it was held, links
  // resolved (as getcwd gives it); "." when the system gave none. Never
  // fatal.
  virtual std::string nativePath() = 0;
};

// The console: the process's standard output. Never fatal, never raises
// SIGPIPE: once a write fails (a pipe whose reader has gone, a terminal
// hung up) the console output stops and the run goes on.
class Console {
 public:
  virtual ~Console() = default;

  // Writes text and an end of line, its control characters shown as "?"
  // (printable, Shown::kOutput).
  virtual void writeLine(std::string_view line) = 0;

  // Clears the screen when standard output is a terminal; writes nothing
  // otherwise.
  virtual void clear() = 0;

  // True when standard output is a terminal.
  virtual bool isTerminal() = 0;

  // The progress line: when standard output is a terminal, one line at the
  // bottom of the console that each call rewrites in place (cut to the
  // terminal's width); an empty text removes it. While it stands, every
  // other line (writeLine, and what the programs started meanwhile print)
  // goes above it, and it is drawn again below. Writes nothing when
  // standard output is no terminal.
  virtual void writeProgress(std::string_view text) = 0;
};

}  // namespace pellax
