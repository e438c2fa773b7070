// What a program start of the System (os/system.h) is given and gives
// back, the standing programs, and the limits and containment of every
// start. All paths here are native.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pellax {

// What a program start is given. All paths here are native.
struct ProgramStart {
  std::string program;            // native path, or a bare name with searchPath
  std::vector<std::string> args;  // argv[1..]; argv[0] is program
  bool searchPath = false;        // look a bare name up along PATH
  std::string stdinPath;          // empty: inherited
  std::string stdoutPath;         // empty: inherited
  bool appendStdout = false;      // ">>" instead of ">"
  std::string directory;          // the child's current directory; empty:
                                  // PELLAX's own
  // A program of a run: a session and process group of its own, standard
  // input /dev/null (unless stdinPath), no controlling terminal, timed by
  // the program time-out (ProgramLimits); whatever it leaves running is killed
  // when it ends. Without it the child stays in PELLAX's own group and inherits
  // its standard input (the command interpreter's commands, so that a kill of
  // the interpreter's group reaches them).
  bool ownSession = false;
  // An unpacker: confined to the directory of prepareConfinement (it may
  // change files only beneath it). Unconfined when nothing is prepared.
  bool confined = false;
  // When set: called with every byte of the program's standard output (and
  // of its standard error where that is the console), in order, as PELLAX
  // passes it on to the console itself; the program's output still reaches
  // the console as it would without. For a caller that reads what the
  // program says (the scanner's FOUND lines).
  std::function<void(std::string_view)> watchOutput;
  // With watchOutput: the program's output goes to watchOutput only, never
  // to the console (a listing that PELLAX reads).
  bool watchOnly = false;
  // With confined, and where confinement is prepared: confined to
  // directory as well (an inner archive's unpacker changes files only
  // beneath the directory made for it).
  bool confinedToDirectory = false;
  // The virus scanner: may change files only beneath a private temporary
  // directory, no TCP unless allowed (SCANNET YES). Reads everywhere and
  // runs as PELLAX's own user.
  bool scanner = false;
};

struct ProgramResult {
  bool started = false;
  // When not started: kProgramNotFound or kProgramNotStartable.
  int startError = 0;
  // Exit code word: normal end, status in the low 8 bits, high byte 0.
  // Ended by a signal: high byte 1 for SIGINT, 2 for any other signal, the
  // signal number in the low 8 bits. Never 0 after a signal.
  uint16_t word = 0;
  // Ended by PELLAX after the program time-out; word is then the word of the
  // signal that ended it (SIGTERM's when the program caught it and exited).
  bool timedOut = false;
};

// ProgramResult::startError: the program is not there (or names nothing
// that can be run); it is there but cannot be started (no right to run it,
// no room for its start). Numbered as the host's own error numbers for the
// same failures, so that a caller may pass them on as they are.
inline constexpr int kProgramNotFound = 2;
inline constexpr int kProgramNotStartable = 5;

// The word of a program ended for writing a file past the size limit of
// ProgramLimits::unpackerFileSizeLimit (SIGXFSZ).
inline constexpr uint16_t kFileSizeLimitWord = 0x200 | 25;

// The words of an unpacker that PELLAX stopped while it ran because what
// lay beneath the directories it may write passed a bound of
// ProgramLimits (unpackerWriteBytes, unpackerWriteEntries): its bytes, its
// entries, or a directory there that could not be read (so nothing beneath it
// could be bounded). Past every word a program can give.
inline constexpr uint16_t kWriteBytesWord = 0x301;
inline constexpr uint16_t kWriteEntriesWord = 0x302;
inline constexpr uint16_t kWriteUnmeasuredWord = 0x303;

// A helper program of PELLAX's own that runs beside the run (started once,
// asked many times) and answers over a socket that is its standard input.
// Destroying it closes the socket and ends the program. No operation is
// fatal; an interrupt ends a wait at once by throwing RunEnd(255).
class StandingProgram {
 public:
  virtual ~StandingProgram() = default;

  // One question: request (not empty) is sent with the regular file at the
  // native path attached (opened without following a link and without
  // blocking), and the answer, which the program frames as its length in
  // decimal, "\n" and that many bytes, is given in *answer. timeoutSeconds
  // bounds the whole exchange (0: none). False, with the reason in
  // *failure, when the file cannot be opened (the program is still usable)
  // or the exchange fails (the program has ended, broke the frame or took
  // too long: it is ended and not asked again).
  virtual bool ask(std::string_view request, const std::string& nativeFile,
                   unsigned timeoutSeconds, std::string* answer,
                   std::string* failure) = 0;
  // False once an exchange has failed, and in a process forked after the
  // start (a JOBS worker): such a program is never asked.
  virtual bool usable() const = 0;
};

// What System::prepareConfinement found.
enum class Confinement {
  kConfined,    // Landlock confines unpackers to the directory
  kUnconfined,  // this system cannot: they run unconfined
  kRefused,     // as root, their IDs cannot reach the directory
};

// The limits of the programs started; each 0 (as at the start): none.
struct ProgramLimits {
  // A start with ownSession still running after this many seconds gets
  // SIGTERM, then SIGKILL after a grace period.
  int timeoutSeconds = 0;
  // Unpackers (confined starts) may write no file larger than this: a write
  // past it ends the unpacker with kFileSizeLimitWord.
  uint64_t unpackerFileSizeLimit = 0;
  // While an unpacker runs, what lies beneath the confinement directory (the
  // current directory when unconfined) and the start's temporary directory
  // is looked at every few milliseconds (write_watch.h): once it holds more
  // than unpackerWriteBytes on the disk (besides a block per entry) or more
  // than unpackerWriteEntries entries, the unpacker is stopped with
  // kWriteBytesWord or kWriteEntriesWord. Both 0: no watch.
  uint64_t unpackerWriteBytes = 0;
  uint64_t unpackerWriteEntries = 0;
};

// The containment beyond the directory (program_start.h): as root, every
// unpacker start runs under an ID of its own (unpack_ids.h); the directory
// of each native path in hiddenSockets (the clamd sockets) is hidden from
// them where a mount namespace may be made (root); the scanner may use TCP with
// scannerTcp. runAs no longer names the unpackers' user: as root it must
// name a user of this system that is not root and not PELLAX's own.
struct Containment {
  std::string runAs;
  std::vector<std::string> hiddenSockets;
  bool scannerTcp = false;
};

}  // namespace pellax
