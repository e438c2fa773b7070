// Env: the DOS view of the system, as the layers above src/dos see it.
//
// Every file operation, change of directory, directory listing, file-exists
// test, console write, clock read, program start and local socket of the
// program goes through an Env. Env is an interface only, every method pure:
// DosView (dos/dos_view.h) implements it over the native seam (os/system.h),
// where the system calls are; a test derives from EnvWrapper
// (dos/env_wrapper.h) to change only what it fakes (see testing/fault_env.h:
// a full disk, a failing read).
//
// The files and held directories it hands out are in dos/dos_file.h; the
// types it shares with the native seam (program starts, sockets, stamps)
// in os/system.h.
//
// Paths given to an Env are DOS texts, exactly as PELLAX builds them; the Env
// maps them, in one place:
//   "C:\FILES\UP"   the root named by PELLAX_DRIVE_C (any letter, either
//                   case), then the rest; "C:WORK" counts as "C:\WORK"
//   "\PELLAX.CFG"   the root of the current drive ("/" with no current drive)
//   "/usr/bin/zip"  a native absolute path, unchanged
//   "WORK\A.ZIP"    relative to the current directory
// "\" and "/" both separate components. Each existing component is looked up
// exactly first, then without regard to ASCII case among its directory's
// entries; a name that does not exist is kept as written (so a new file is
// created with the name as written).
//
// Failure contract: an operation documented as "fatal" throws RunEnd with the
// DOS error number of dos_error.h and a console report naming the operation
// and the path as written and as mapped. Operations documented as "never
// fatal" report failure through their result.
//
// Long for a header, on purpose: it is the one place where the contract of
// every operation of the view is written, and EnvWrapper
// (dos/env_wrapper.h) must list every method beside them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_file.h"
#include "os/system.h"

namespace pellax {

// What identityOf and nativePath give for one path, from one look.
struct MappedIdentity {
  FileIdentity identity;   // invalid when nothing is there
  std::string nativePath;  // empty for an unmapped drive
};

class Env {
 public:
  virtual ~Env() = default;

  // The process's Env, made at first use as makePosixEnv makes one: its
  // drive table read from PELLAX_DRIVE_<letter>, and the current drive the
  // one whose root holds the start directory (the longest such root), none
  // when no root holds it.
  static Env* Default();

  // --- Files ---------------------------------------------------------------

  // Opens a file. Fatal. A file that is a symbolic link is followed as the
  // system follows it; callers that must never follow a link test
  // isPlainFile first.
  virtual std::unique_ptr<File> openFile(std::string_view dosPath,
                                         OpenMode mode) = 0;

  // True when the file at the path can be opened for reading and is not a
  // directory. Never fatal.
  virtual bool fileExists(std::string_view dosPath) = 0;

  // True when the path names a regular file that is not a symbolic link.
  // Never fatal.
  virtual bool isPlainFile(std::string_view dosPath) = 0;

  // True when the path names a directory (links followed). Never fatal.
  virtual bool directoryExists(std::string_view dosPath) = 0;

  // True when the path names a regular file (links followed) that this
  // process may execute. Never fatal.
  virtual bool isExecutableFile(std::string_view dosPath) = 0;

  // True when the path names a directory (links followed) in which this
  // process may make and remove entries. Never fatal; changes nothing.
  virtual bool isWritableDirectory(std::string_view dosPath) = 0;

  // The size of the file in bytes (links followed). Fatal: anything but a
  // regular file (a directory, a FIFO, a device) is refused with 5.
  virtual uint64_t fileSize(std::string_view dosPath) = 0;

  // Deletes one file (or link, never followed). Fatal.
  virtual void deleteFile(std::string_view dosPath) = 0;

  // The identity of the file the path names (links followed); invalid when
  // there is none. Never fatal.
  virtual FileIdentity identityOf(std::string_view dosPath) = 0;

  // What stands under the path's last component, never following it (see
  // EntryFacts). Never fatal.
  virtual EntryFacts entryOf(std::string_view dosPath) = 0;

  // identityOf and nativePath of one path from the same look: where the path
  // stands there as written, one look answers both, and the identity is of
  // what stood at that native path. Never fatal.
  virtual MappedIdentity mappedIdentityOf(std::string_view dosPath) = 0;

  // entryOf, and in *native the native path that was looked at (nativePath
  // of the path at that moment). Never fatal.
  virtual EntryFacts mappedEntryOf(std::string_view dosPath,
                                   std::string* native) = 0;

  // The stamp of whatever the path names now (links followed), its
  // attributes fetched afresh where a network file system would otherwise
  // answer from its cache, so that an edit made on another machine shows
  // at once. takenNs is left 0. Invalid when nothing can be looked at
  // there. Never fatal: a file that must be read is then opened, and fails
  // as the open fails.
  virtual FileStamp stampOf(std::string_view dosPath) = 0;

  // --- Directories ---------------------------------------------------------

  // Creates one directory (its parent must exist); an existing directory is
  // not an error. Fatal. Used by the host stand-in, never by a run.
  virtual void makeDirectory(std::string_view dosPath) = 0;

  // Creates one directory of PELLAX's own (mode 0700; its parent must
  // exist) when nothing stands under the name: true. False, touching
  // nothing, when anything stands there (a link is never followed). Fatal
  // otherwise.
  virtual bool makeOwnDirectory(std::string_view dosPath) = 0;

  // Creates a directory that did not exist before inside the directory
  // dosParent, named stem + "~" + n for the least n from 1 under which
  // nothing stands (an entry of any kind, a link included, is never reused,
  // followed or changed); gives that name. Fatal.
  virtual std::string makeNewDirectory(std::string_view dosParent,
                                       std::string_view stem) = 0;

  // Creates a second name (a hard link) for the file dosFile, never through
  // a link that stands under dosFile, inside the directory dosParent (on
  // the same file system), named stem + "~" + n + "." + extension for the
  // least n from 1 under which nothing stands (an entry of any kind is
  // never reused or changed); gives that name. Fatal.
  virtual std::string makeNewLink(std::string_view dosFile,
                                  std::string_view dosParent,
                                  std::string_view stem,
                                  std::string_view extension) = 0;

  // Removes, anywhere beneath the directory, every entry that is neither a
  // regular file nor a directory: symbolic links (never followed), FIFOs,
  // sockets and devices. Every subdirectory gets owner read, write and
  // search permission, so that nothing beneath it is hidden. Never leaves
  // the directory; holds a bounded number of descriptors however deep the
  // tree. Fatal on the first entry that cannot be removed.
  virtual void removeLinksAndSpecialFiles(std::string_view dosDirectory) = 0;

  // Removes whatever stands under the path's last component in its
  // directory, in every spelling that equals it without regard to ASCII
  // case: a file, a symbolic link (never followed), a FIFO, a socket, a
  // device, or a directory with everything beneath it (as above, never
  // leaving it). Nothing there is not an error. Fatal.
  virtual void removeEntryNamed(std::string_view dosPath) = 0;
  // Creates a new, empty directory of PELLAX's own (mode 0700, a name no
  // other process chose: prefix and six random characters) in $TMPDIR when
  // that is an absolute path without blanks, else in /tmp; gives its native
  // path, which holds no blank. Fatal. Used by the setup check, never by a
  // run.
  virtual std::string makeScratchDirectory(std::string_view prefix) = 0;

  // Removes a directory that makeScratchDirectory made, with everything in
  // it, as emptyCurrentDirectory removes things (no link followed, never
  // leaving it); PELLAX's current directory stays what it was. Fatal.
  virtual void removeScratchDirectory(const std::string& nativeDirectory) = 0;

  // Makes the directory current; a path with a drive letter also makes that
  // drive current. Fatal: an unmapped drive letter is 15, a missing
  // directory 3.
  virtual void changeDirectory(std::string_view dosPath) = 0;

  // As changeDirectory, but never through a symbolic link in the path's
  // last component: the directory is opened without following one and
  // entered by that descriptor, so what is entered is the directory that
  // stood under the name. Fatal: a link or anything but a directory is 5.
  virtual void enterDirectoryNoFollow(std::string_view dosPath) = 0;

  // True when the path names the current directory, by identity. Never fatal.
  virtual bool isCurrentDirectory(std::string_view dosPath) = 0;

  // Takes an exclusive lock on the directory the path names (an flock on a
  // descriptor of the directory itself, close-on-exec), held until the Lock
  // is destroyed. While another open descriptor holds it, calls waiting()
  // once and waits; an interrupt meanwhile ends with RunEnd(255). Fatal: a
  // missing directory 3, no access 5, a file system that cannot lock 162.
  virtual std::unique_ptr<Lock> lockDirectory(
      std::string_view dosPath, const std::function<void()>& waiting) = 0;

  // The DOS listing of a pattern such as "C:\UP\*.ZIP" or "*.*": the last
  // component is the pattern ("*" and "?", name and extension matched apart,
  // "*.*" every name, case ignored), the rest the directory. Gives regular
  // files only, never symbolic links, never names that begin with ".", never
  // names DOS could not hold (not 8.3, a blank, a character outside the DOS
  // file-name set, non-ASCII); each name in upper case, bare (no directory),
  // in name order, each at most once. A missing directory gives nothing.
  // With passedOver, *passedOver gets the regular files (not links) that
  // match the pattern but that the listing leaves out for their names (not
  // names DOS could hold, or beginning with "."), as they are on disk, in
  // name order. Never fatal.
  virtual std::vector<std::string> listFilesAndPassedOver(
      std::string_view dosPattern, std::vector<std::string>* passedOver) = 0;

  // Removes everything in the current directory: files of any name and mode,
  // symbolic links (never followed) and subdirectories with their contents,
  // never leaving the directory. Spares every entry whose identity is in
  // spare, and any subdirectory that holds one. Fatal on the first entry that
  // cannot be removed.
  virtual void emptyCurrentDirectory(
      const std::vector<FileIdentity>& spare) = 0;

  // Holds the current directory (see HeldDirectory); dosName is how reports
  // name it (the work directory as written). Fatal.
  virtual std::unique_ptr<HeldDirectory> holdCurrentDirectory(
      std::string_view dosName) = 0;

  // --- Mapping -------------------------------------------------------------

  // The native path a DOS path maps to (the same mapping the operations
  // above use). Empty when the path names an unmapped drive.
  virtual std::string nativePath(std::string_view dosPath) = 0;

  // The native paths of the regular files (any name, links to regular files
  // included) that match the DOS pattern's last component, case ignored, in
  // name order; nothing when none match. For program arguments.
  virtual std::vector<std::string> expandWildcard(
      std::string_view dosPattern) = 0;

  // The path as an absolute text, taken from the current directory and drive
  // now, so that it keeps its meaning when they change: a relative path
  // ("UP\NEW.ZIP") is put under the current directory, written as the current
  // drive's letter, ":" and the directory below the drive's root when that
  // drive holds it, as a native path otherwise; "\NEW.ZIP" gets the current
  // drive's letter (is a native path on no drive). Paths with a drive letter
  // and native paths, and an empty text, are given back as they are. Never
  // fatal.
  virtual std::string absolutePath(std::string_view dosPath) = 0;

  // --- Checks -------------------------------------------------------------

  // The identities of the directory the path names and of every directory
  // above it up to the native root, along its real path (links resolved),
  // the directory's own first. Empty when the path names no directory. Never
  // fatal.
  virtual std::vector<FileIdentity> directoryChain(
      std::string_view dosPath) = 0;

  // directoryChain of each path, in order, taken at once: a directory above
  // several of them is looked at once.
  virtual std::vector<std::vector<FileIdentity>> directoryChains(
      const std::vector<std::string>& dosPaths) = 0;

  // Up to maxBytes of the regular file the path names (links followed), from
  // its start; nullopt when there is none or it cannot be read. Never waits
  // on a FIFO or a device. Never fatal: for checks that must leave a failure
  // to the step that needs the file.
  virtual std::optional<std::string> readFileQuietly(std::string_view dosPath,
                                                     size_t maxBytes) = 0;

  // --- Process -------------------------------------------------------------

  // An environment variable's value; empty when unset. Never fatal.
  virtual std::string getVariable(std::string_view name) = 0;

  // The directory that holds the running executable, native. Never fatal.
  virtual std::string programDirectory() = 0;

  // The local date and time now.
  virtual LocalTime localTime() = 0;

  // Milliseconds of a clock that only goes forward (not the time of day),
  // for how long something took. Never fatal.
  virtual int64_t monotonicMilliseconds() = 0;

  // n bytes from the system's random source (for a run's id); never fatal:
  // without one they come from the clock and the process id.
  virtual void randomBytes(unsigned char* bytes, size_t n) = 0;

  // Writes text and an end of line to the console (standard output), its
  // control characters shown as "?" (printable, Shown::kOutput). Never
  // fatal, never raises SIGPIPE: once a write fails (a pipe whose reader has
  // gone, a terminal hung up) the console output stops and the run goes on.
  // The programs started write into PELLAX, which passes their output on,
  // so they never meet a closed pipe.
  virtual void writeConsole(std::string_view line) = 0;

  // Clears the console screen when standard output is a terminal; writes
  // nothing otherwise.
  virtual void clearConsole() = 0;

  // True when standard output is a terminal. Never fatal.
  virtual bool consoleIsTerminal() = 0;

  // The progress line: when standard output is a terminal, one line at the
  // bottom of the console that each call rewrites in place (cut to the
  // terminal's width); an empty text removes it. While it stands, every
  // other line (writeConsole, and what the programs started meanwhile
  // print) goes above it, and it is drawn again below. Writes nothing when
  // standard output is no terminal. Never fatal.
  virtual void writeProgress(std::string_view text) = 0;

  // Starts a program with the process's environment, console and current
  // directory (or start.directory), and waits for it to end. Never through a
  // shell. SIGINT, SIGTERM and SIGHUP that arrive meanwhile send SIGTERM to
  // the child (its group with ownSession), SIGKILL after a grace period; once
  // it has ended such an interrupt throws RunEnd(255) and the word is not
  // given. An interrupt recorded before the start throws at once. Not fatal
  // otherwise: a start failure is reported in the result.
  virtual ProgramResult startProgram(const ProgramStart& start) = 0;

  // --- Handing files to a local service -------------------------------------

  // A walk over the regular files beneath the directory, recursively, in
  // name order, a directory's files before its subdirectories. It enters
  // subdirectories but never a symbolic link, hands out regular files only
  // (never a link, FIFO, device or socket), and opens each without following
  // a link and without blocking. It holds a bounded number of descriptors
  // whatever the depth. The directory itself may be reached through a link.
  // Never fatal: a directory or file that cannot be opened ends the walk
  // with its failure().
  virtual std::unique_ptr<RegularFileWalk> walkRegularFiles(
      std::string_view dosDirectory) = 0;

  // Opens the regular file at the path for passing, never through a link in
  // its last component and without blocking. Never fatal: nullptr with the
  // reason in *failure when it cannot be opened or is not a regular file.
  virtual std::unique_ptr<PassableFile> openPassableFile(
      std::string_view dosPath, std::string* failure) = 0;

  // Connects to the local stream socket at the path; every later wait on it
  // ends timeoutSeconds from now (0: no limit). Fatal, as for a program that
  // cannot be started, when the path names nothing (2, or 3 for a missing
  // directory on the way or an unmapped drive) or the socket may not be
  // reached (5). Any other failure (nothing listens there, not a stream
  // socket, no room in its queue until the deadline) is not fatal: nullptr
  // with the reason in *failure.
  virtual std::unique_ptr<LocalSocket> connectLocalSocket(
      std::string_view dosPath, unsigned timeoutSeconds,
      std::string* failure) = 0;

  // Starts a standing program (see StandingProgram): start's program with
  // start's arguments, confined as an unpacker is (confined and, with
  // start.directory, confinedToDirectory), in a session of its own, with
  // standard output and error /dev/null and a socket as standard input. It
  // outlives the starts that follow (no program's end kills it) and ends
  // when the object goes. nullptr, with the reason in *failure, when it
  // cannot be started.
  virtual std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) = 0;

  // Connects over TCP to port at address, a numeric IPv4 or IPv6 address
  // ("127.0.0.1", "::1"; never a name to look up); every wait, the connect's
  // included, ends timeoutSeconds from now (0: no limit but the system's).
  // Never fatal: nullptr with the reason in *failure (refused, no route, an
  // address that is none, the deadline passed).
  virtual std::unique_ptr<LocalSocket> connectTcp(const std::string& address,
                                                  uint16_t port,
                                                  unsigned timeoutSeconds,
                                                  std::string* failure) = 0;

  // Prepares the confinement of the starts marked confined: they may
  // create, write, rename and remove only beneath the directory (and write
  // /dev/null), and read everywhere. Made once, applied by every confined
  // start. kUnconfined, with the reason in *why, when this system cannot
  // confine (the kernel has no Landlock): confined starts then run
  // unconfined, as root still under IDs of their own. kRefused, with the
  // reason and its fix in *why, when PELLAX is root and those IDs cannot
  // reach the directory (a directory on the way closed to other users): no
  // confined start may then run. Never fatal.
  virtual Confinement prepareConfinement(std::string_view dosDirectory,
                                         std::string* why) = 0;

  // Starts with ownSession still running after seconds get SIGTERM, then
  // SIGKILL after a grace period. 0 (as at the start): no time-out.
  virtual void setProgramTimeout(int seconds) = 0;

  // Unpackers (confined starts) may write no file larger than bytes: a
  // write past it ends the unpacker with kFileSizeLimitWord. 0 (as at the
  // start): no limit but the system's.
  virtual void setUnpackerFileSizeLimit(uint64_t bytes) = 0;

  // While an unpacker runs, what lies beneath the confinement directory
  // (PELLAX's current directory when unconfined) and the start's temporary
  // directory is looked at every few milliseconds (write_watch.h): once it
  // holds more than bytes on the disk (besides a block per entry) or more
  // than entries entries, the unpacker is stopped with kWriteBytesWord or
  // kWriteEntriesWord. 0 (as at the start): no bound of that kind; both 0:
  // no watch.
  virtual void setUnpackerWriteBounds(uint64_t bytes, uint64_t entries) = 0;

  // The containment beyond the directory (program_start.h): as root,
  // every unpacker start runs under an ID of its own (unpack_ids.h); the
  // directory of each native path in hiddenSockets (the sockets of SCANNER's
  // and RAWSCANNER's clamd) is hidden from them where PELLAX may make a mount
  // namespace (root); the scanner may use TCP with scannerTcp. runAs (RUNAS) no
  // longer names the unpackers' user: as root it must name a user of this
  // system that is not root and not PELLAX's own. Gives false, with the reason
  // in *why, when it does not.
  virtual bool setContainment(const std::string& runAs,
                              const std::vector<std::string>& hiddenSockets,
                              bool scannerTcp, std::string* why) = 0;
};

// A new Env over the real system (dos/dos_view.h), with its drive table read
// from the environment (PELLAX_DRIVE_<letter>) and the current directory now
// as its start directory. Tests that need another table or start directory
// build a DosView from values instead.
std::unique_ptr<Env> makePosixEnv();

}  // namespace pellax
