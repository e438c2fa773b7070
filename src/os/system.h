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
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/program_types.h"
#include "os/socket_types.h"
#include "os/system_error.h"
#include "os/system_types.h"

namespace pellax {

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
