// System: PELLAX's seam to the operating system, in native paths only.
//
// What touches the system and nothing more: open, look at and list entries,
// make and remove them, the tree operations that must never follow a link,
// change, lock and hold directories, start programs, connect sockets, the
// process's variables, clocks and console. PosixSystem (os/posix_system.h)
// is the real system; a test system implements the same interface in
// memory. Every composite (does a file exist, is it plain, its size, a DOS
// listing) is a free function or the DOS view's code over one look or one
// listing. The DOS view (the Env) maps DOS paths onto native ones and calls
// this, and turns its failures into the host's error numbers in one place.
//
// Paths are native texts, absolute or relative to the current directory,
// and are never looked up without regard to case: what is named is what is
// used. A System is not copied.
//
// Failure contract: an operation documented as "fatal" throws SystemError
// (os/system_error.h), naming the operation, the native path and what went
// wrong. Operations documented as "never fatal" report failure through their
// result. An interrupt (SIGINT, SIGTERM, SIGHUP recorded by the handlers of
// os/interrupts.h) that ends a wait throws RunEnd(255) (base/run_end.h), the
// one end that is no failure of an operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "os/program_types.h"
#include "os/socket_types.h"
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

class System {
 public:
  System() = default;
  virtual ~System() = default;
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // --- Files and entries -----------------------------------------------

  // Opens the file at path close-on-exec in mode; only a regular file is
  // kept. The open never waits (made non-blocking, checked, then used
  // blocking); an interrupt during it throws RunEnd(255). Fatal: anything
  // but a regular file (a directory opened for reading, a FIFO nobody
  // reads, a device, a socket) or a link where the mode forbids one is
  // kRefused, a directory opened to write EISDIR as the system answers it;
  // ENOENT where
  // the directory that would hold path is missing is kMissingDirectory; any
  // other failure its errno. The stamp is the one the open's own check
  // found, with the clock as it was just before the open.
  virtual std::unique_ptr<NativeFile> openFile(const std::string& path,
                                               OpenMode mode) = 0;

  // One look at what stands under path (see Look). Never fatal.
  virtual EntryLook lookAt(const std::string& path, Look look) = 0;

  // True when this process's effective user may do what access asks at
  // path (links followed). Never fatal.
  virtual bool mayAccess(const std::string& path, Access access) = 0;

  // The entries of the directory at path (links followed to it), in no set
  // order. False, with *entries empty, when it cannot be read. Never fatal.
  virtual bool listDirectory(const std::string& path,
                             std::vector<DirectoryEntry>* entries) = 0;

  // Makes a directory at path with mode, less the umask's bits with
  // Umask::kApplied, exactly mode with kIgnored: true. False, touching
  // nothing, when anything stands under the name (a link is never
  // followed). Fatal otherwise (ENOENT is kMissingDirectory).
  virtual bool makeDirectory(const std::string& path, uint32_t mode,
                             Umask umask) = 0;

  // Makes newPath a second name (a hard link) of what stands at existing,
  // never following a link there (the link itself is linked): true. False,
  // touching nothing, when anything stands under newPath. Fatal otherwise
  // (ENOENT is kMissingDirectory).
  virtual bool makeLink(const std::string& existing,
                        const std::string& newPath) = 0;

  // Removes the entry at path that is no directory (a link is removed, not
  // followed). Fatal: ENOENT where the directory that would hold path
  // exists is ENOENT, kMissingDirectory where it does not.
  virtual void removeEntry(const std::string& path) = 0;

  // The absolute path of path with every link, "." and ".." resolved;
  // empty when it cannot be resolved. Never fatal.
  virtual std::string realPath(const std::string& path) = 0;

  // --- Trees, never through a link ----------------------------------------
  //
  // Each goes through descriptors (openat with O_NOFOLLOW, unlinkat), so no
  // link is ever followed, and holds a bounded number of them however deep
  // the tree; it climbs back only to the very directory (by identity) it
  // came down from, and ends (fatal) rather than leave the tree when the
  // tree is changed under it. A failure names the entry by shown.

  // Removes, anywhere beneath the directory at path, every entry that is
  // neither a regular file nor a directory (symbolic links, FIFOs, sockets,
  // devices), and gives every subdirectory owner read, write and search
  // permission. Fatal ("deleting") on the first entry that cannot be
  // removed or entered.
  virtual void removeLinksAndSpecialFiles(const std::string& path,
                                          const ShownPath& shown) = 0;

  // Removes whatever stands at path, never following it: a file, a link, a
  // FIFO, a socket, a device, or a directory with everything beneath it.
  // Nothing under the last component is not an error; a directory on the
  // way that is missing is (ENOENT). Fatal ("deleting").
  virtual void removeTree(const std::string& path, const ShownPath& shown) = 0;

  // Removes everything in the current directory, never leaving it: files
  // of any name and mode, links and subdirectories with their contents
  // (a subdirectory without owner permissions gets them first). Spares
  // every entry whose identity is in spare, and any subdirectory that holds
  // one. When something renames or replaces entries meanwhile, the walk
  // starts again from the top (a bounded number of times). Fatal
  // ("deleting") on the first entry that cannot be removed, named by
  // shown.beneath of its path below the current directory ("." when that
  // gives nothing, for the directory itself).
  virtual void emptyCurrentDirectory(const std::vector<FileIdentity>& spare,
                                     const ShownPath& shown) = 0;

  // --- Directories ---------------------------------------------------------

  // Makes the directory at path current. With Look::kNoFollow never through
  // a link in its last component: the directory is opened without following
  // one and entered by that descriptor, and a link or anything but a
  // directory is kRefused. Fatal ("changing directory to"; ENOENT is
  // kMissingDirectory).
  virtual void changeDirectory(const std::string& path, Look look) = 0;

  // Holds the current directory (see NativeHeldDirectory); shown names it
  // and what is beneath it in reports. Fatal ("opening").
  virtual std::unique_ptr<NativeHeldDirectory> holdCurrentDirectory(
      const ShownPath& shown) = 0;

  // Takes an exclusive lock on the directory at path (an flock on a
  // descriptor of the directory itself, close-on-exec), held until the Lock
  // is destroyed. While another open descriptor holds it, calls waiting()
  // once and waits; an interrupt meanwhile throws RunEnd(255). Fatal
  // ("locking"; a missing directory is kMissingDirectory).
  virtual std::unique_ptr<Lock> lockDirectory(
      const std::string& path, const std::function<void()>& waiting) = 0;

  // --- Handing files to a local service -------------------------------------

  // A walk over the regular files beneath the directory at path (which may
  // be reached through a link), recursively, in name order, a directory's
  // files before its subdirectories. It enters subdirectories but never a
  // link, hands out regular files only, opens each without following a link
  // and without blocking, and holds a bounded number of descriptors. Each
  // file's shownAs is shown.beneath of its path below. Never fatal: a
  // directory or file that cannot be opened ends the walk with its
  // failure() ("cannot open " and its name).
  virtual std::unique_ptr<RegularFileWalk> walkRegularFiles(
      const std::string& path, const ShownPath& shown) = 0;

  // Opens the regular file at path for passing (shownAs is its shownAs),
  // never through a link in its last component and without blocking. Never
  // fatal: nullptr with the reason in *failure when it cannot be opened or
  // is not a regular file.
  virtual std::unique_ptr<PassableFile> openPassableFile(
      const std::string& path, std::string_view shownAs,
      std::string* failure) = 0;

  // Connects to address; every later wait on the socket, the connect's
  // included, ends timeoutSeconds from now (0: no limit but the system's).
  // Fatal ("connecting to", for a local socket only): its path names
  // nothing (ENOENT, or kMissingDirectory for a missing directory on the
  // way) or the socket may not be reached (EACCES). Any other failure
  // (nothing listens there, not a stream socket, refused, no route, the
  // deadline passed) is not fatal: nullptr with the reason in *failure.
  virtual std::unique_ptr<LocalSocket> connect(const SocketAddress& address,
                                               unsigned timeoutSeconds,
                                               std::string* failure) = 0;

  // --- Programs --------------------------------------------------------------

  // Starts a program with the process's environment, console and current
  // directory (or start.directory), and waits for it to end. Never through
  // a shell. SIGINT, SIGTERM and SIGHUP that arrive meanwhile send SIGTERM
  // to the child (its group with ownSession), SIGKILL after a grace period;
  // once it has ended such an interrupt throws RunEnd(255) and the word is
  // not given. An interrupt recorded before the start throws at once. A
  // start failure is in the result; fatal only where what an unpacker left
  // cannot be taken back ("deleting").
  virtual ProgramResult startProgram(const ProgramStart& start) = 0;

  // Starts a standing program (see StandingProgram): start's program with
  // start's arguments, confined as an unpacker is (confined and, with
  // start.directory, confinedToDirectory), in a session of its own, with
  // standard output and error /dev/null and a socket as standard input. It
  // outlives the starts that follow (no program's end kills it) and ends
  // when the object goes. nullptr, with the reason in *failure, when it
  // cannot be started. Never fatal.
  virtual std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) = 0;

  // Prepares the confinement of the starts marked confined to the directory
  // at path: they may create, write, rename and remove only beneath it (and
  // write /dev/null), and read everywhere. Made once, applied by every
  // confined start. kUnconfined, with the reason in *why, when this system
  // cannot confine (the kernel has no Landlock): confined starts then run
  // unconfined, as root still under IDs of their own. kRefused, with the
  // reason and its fix in *why, when this process is root and those IDs
  // cannot reach the directory (a directory on the way closed to other
  // users): no confined start may then run. Never fatal.
  virtual Confinement prepareConfinement(const std::string& path,
                                         std::string* why) = 0;

  // The limits of every start from now on. Never fatal.
  virtual void setProgramLimits(const ProgramLimits& limits) = 0;

  // The containment of every start from now on (see Containment). False,
  // with the reason in *why, when this process is root and runAs names no
  // user of this system, or root, or this process's own user. Never fatal.
  virtual bool setContainment(const Containment& containment,
                              std::string* why) = 0;

  // --- Process ---------------------------------------------------------------

  // An environment variable's value; empty when unset. Never fatal.
  virtual std::string getVariable(std::string_view name) = 0;

  // The directory that holds the running executable. Never fatal.
  virtual std::string programDirectory() = 0;

  // The local date and time now, in the zone TZ names.
  virtual LocalTime localTime() = 0;

  // Milliseconds of a clock that only goes forward (not the time of day),
  // for how long something took. Never fatal.
  virtual int64_t monotonicMilliseconds() = 0;

  // n bytes from the system's random source; never fatal: without one they
  // come from the clock and the process id.
  virtual void randomBytes(unsigned char* bytes, size_t n) = 0;

  // The console. The programs started write into this process, which
  // passes their output on, so they never meet a closed pipe.
  virtual Console& console() = 0;
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP that record an
// interrupt (and pass it on to a running child). Call once at start-up.
void installInterruptHandlers();

// Throws RunEnd(255) when an interrupt has been recorded. Called between the
// steps of the pipeline, so a run interrupted while PELLAX itself works ends
// promptly.
void checkInterrupt();

}  // namespace pellax
