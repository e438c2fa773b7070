// Unpacking an upload to the end: the upload's own unpack, then every
// archive found anywhere in what it brought out, level by level, each into
// a directory of its own beside it, within the bounds of PELLAX.CFG.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/host_config.h"
#include "run/session.h"
#include "tools/command_tail.h"

namespace pellax {

// A bound that leaves an archive unopened, as the failure names it: the
// word (its PELLAX.CFG key) and the errorlevel of the log's failure line,
// past every word an unpacker can give (its status, or a signal's 0x1xx
// and 0x2xx words).
struct UnpackBound {
  std::string_view word;
  uint16_t errorlevel;
};
inline constexpr UnpackBound kDepthBound = {"DEPTH", 1001};
inline constexpr UnpackBound kMaxInnerBound = {"MAXINNER", 1002};
inline constexpr UnpackBound kMaxFilesBound = {"MAXFILES", 1003};
inline constexpr UnpackBound kMaxBytesBound = {"MAXBYTES", 1004};
inline constexpr UnpackBound kFileTimeoutBound = {"FILETIMEOUT", 1005};
// A container that no archiver entry opens and UNOPENED does not name.
inline constexpr UnpackBound kUnopenedBound = {"UNOPENED", 1008};
// Not bounds of PELLAX.CFG, but as they: an archive's listed entry that the
// unpack did not bring out (or not whole), and a listing that failed
// (entry_accounting.h).
inline constexpr UnpackBound kEntryBound = {"ENTRIES", 1006};
inline constexpr UnpackBound kListingBound = {"LISTING", 1007};

// The FILETIMEOUT clock of one file: started when made; gives each program
// the run's TIMEOUT or what is left of the file's time, the shorter, and
// puts the run's TIMEOUT back when it goes.
class FileDeadline {
 public:
  FileDeadline(Env& env, const ProgramSettings& settings);
  ~FileDeadline();
  FileDeadline(const FileDeadline&) = delete;
  FileDeadline& operator=(const FileDeadline&) = delete;

  // Sets the Env's program time-out for the next program.
  void limitNextProgram();
  // True once the file's time is up (never without FILETIMEOUT).
  bool spent() const;

 private:
  Env& env_;
  int timeoutSeconds_;
  int64_t fileSeconds_;
  int64_t endMs_;  // on the Env's monotonic clock
};

// How the unpacking of one upload ended: word 0 when every archive in it
// was opened to the end; otherwise the word of the unpacker that failed, or
// for a bound its errorlevel, with bound its word and note the console line
// that says where it was reached.
struct UnpackOutcome {
  uint16_t word = 0;
  std::string bound;
  std::string note;
  // For an unpacker that failed: its program, and, below the upload's own
  // unpack, the path (below the work directory) of the archive it was given
  // or for the upload's second entry its name, with the entry's extension.
  std::string program;
  std::string archive;
  std::string type;
  // How many inner archives were opened (or tried) on the way.
  int innerArchives = 0;
};

// The outcome of a file whose time (FILETIMEOUT) ran out: when says at
// what ("while it was scanned").
UnpackOutcome fileTimeUp(const Session& session, std::string_view when);

// Chooses the entries that unpack the upload (upload: its path, as
// loadHostConfiguration was given it, whose DOS extension chose *host's
// unpack command):
// - when no entry with a program lists its extension and its first bytes
//   are those of a type that an entry lists, *host gets that entry's unpack
//   command instead (of entry 10's, or of a listed entry without one);
// - when its extension's entry has a program and its bytes' entry is
//   another entry with one, host->alsoExtension names the bytes' entry,
//   which unpacks the upload as well;
// - host->unopenedType is the container type its first bytes show that no
//   entry serves and unopenedTypes (UNOPENED) does not name, else "".
void chooseUnpackerByContent(Env& env, const std::string& upload,
                             const std::vector<std::string>& unopenedTypes,
                             HostConfiguration* host);

// Fails the upload at once when host.unopenedType is set. Runs the upload's
// unpacker in the work directory (known: paths of its tail found already,
// the upload's first),
// and host.alsoExtension's entry in a new directory NAME~n of the work
// directory. Then, down to DEPTH levels below the upload, unpacks every
// regular file anywhere beneath the work directory that an entry claims
// (archiveClaims: by its first bytes and by the type after the last dot of
// its name, each such entry in turn; one whose entry has no program stays
// as a file) into a new directory NAME~n beside it, made for that run,
// with the unpacker started there and given the archive as "../NAME", by
// the name it is stored under; a name without a dot is given as a second
// name NAME~m.EXT for the entry's extension, made beside it for that run
// and removed after it, since some unpackers add an extension to a bare
// name. A file whose bytes show a container that no entry serves
// (archiveClaims' unopened) fails the upload with kUnopenedBound. Each
// level looks only at what the level above brought out. After every unpack
// that ends with word 0, the archive's own listing is compared with what
// came out (entry_accounting.h): kEntryBound, kListingBound. Every link, FIFO,
// socket and device is removed beneath each new directory after its unpack
// and beneath the whole work directory after each level. Stops at the first
// unpacker that fails (its word) and at the first bound reached: an archive
// below DEPTH or past MAXINNER, more than MAXFILES files or MAXBYTES MiB
// brought out, an unpacker ended for writing a file past MAXBYTES or for
// what it left on the disk while it ran (each unpack into a directory of its
// own is watched within what is left of MAXBYTES and MAXFILES once the rest
// of the work directory is counted), the file's time (deadline) up, and at
// the first archive whose listing the unpack does not account for
// (entry_accounting.h).
UnpackOutcome unpackToTheEnd(Session& session, const HostConfiguration& host,
                             const KnownPaths& known, FileDeadline& deadline);

}  // namespace pellax
