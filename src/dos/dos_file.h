// What the DOS view (dos/env.h) hands out: its open files and held
// directories, whose every fatal failure ends the run (RunEnd) naming the
// path as the view was given it, and what one look at an entry tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "os/system.h"

namespace pellax {

// What stands under a path's last component, that component never followed
// (a symbolic link is itself the entry).
struct EntryFacts {
  enum class Kind { kNone, kRegular, kDirectory, kLink, kOther };
  Kind kind = Kind::kNone;  // kNone: nothing stands there (or no drive)
  FileIdentity identity;    // the entry's own; invalid for kNone
  uint64_t names = 0;       // its number of hard links
  uint32_t owner = 0;       // its owner's user ID
};

// An open file. Every method is fatal on failure (RunEnd), with the path the
// file was opened by in the report. Files are opened close-on-exec, so no
// descriptor ever reaches a child program.
class File : public ByteSource, public ByteSink {
 public:
  virtual ~File() = default;

  // Reads up to n bytes at the current position and advances it. Gives fewer
  // than n bytes only at the end of the file (0 there).
  size_t read(char* buf, size_t n) override = 0;

  // Reads exactly n bytes at offset, without moving the current position.
  // Meeting the end of the file first is error 100 (a partial record).
  virtual void readRecord(uint64_t offset, char* buf, size_t n) = 0;

  // Writes all n bytes at the current position (the end, for kAppend) and
  // advances it. ENOSPC, EDQUOT and EFBIG are error 101.
  void write(const char* data, size_t n) override = 0;

  // Writes all n bytes at offset, without moving the current position.
  virtual void writeAt(uint64_t offset, const char* data, size_t n) = 0;

  // The file's size in bytes.
  virtual uint64_t size() = 0;

  // Cuts the file to size bytes; the current position is unchanged.
  virtual void truncate(uint64_t size) = 0;

  // Closes the file, checked. The destructor of a file that was not closed
  // closes it unchecked (the path of a run that is already ending).
  virtual void close() = 0;

  // The path as written when the file was opened.
  virtual const std::string& dosPath() const = 0;

  // Takes a lock on the whole file, held through this open file (an
  // open-file-description record lock: other open files of this process,
  // other processes and programs that lock with fcntl all see it). Waits
  // while another open file holds a conflicting lock, as wait says (calling
  // wait.waiting once when the lock is not free at once), and ends with
  // RunEnd(255) when an interrupt arrives meanwhile. A wait past
  // wait.seconds is error 32 (sharing violation), the report naming the
  // file and how long it was waited for. kExclusive needs the file open for
  // writing, kShared for reading. Fatal. Closing the file, and the end of
  // the process however it ends, release the lock.
  virtual void lockWhole(LockMode mode, const LockWait& wait) = 0;
  // As above, waiting for as long as the lock is held, silently.
  void lockWhole(LockMode mode) { lockWhole(mode, LockWait{}); }

  // Releases the lock taken by lockWhole. Fatal.
  virtual void unlock() = 0;

  // Makes the file's data written so far reach the disk (fdatasync). Fatal.
  virtual void syncData() = 0;

  // The file's stamp as the open found it, taken before any byte was read.
  // An invalid stamp (a file whose changes cannot be told) makes every
  // caller read the file.
  virtual FileStamp stamp() const = 0;
};

// The current directory at the moment it was held, by a descriptor
// (close-on-exec) kept for as long as the object lives: every listing and
// emptying through it reaches that very directory, whatever is renamed or
// replaced under its name meanwhile, and costs no lookup of its path. A run
// holds its work directory from the moment it has entered it; a lock on the
// work directory belongs on this descriptor too.
class HeldDirectory {
 public:
  virtual ~HeldDirectory() = default;

  // As Env::listFilesAndPassedOver of "*.*" in this directory, but with
  // each name as it is stored (any case), so that names that differ only in
  // case are each given; in byte order. Never fatal.
  virtual std::vector<std::string> listAsStored() = 0;

  // As Env::removeLinksAndSpecialFiles of this directory; a failure names
  // the entry below the directory's name as it was held. Gives what
  // listAsStored would give right after it. Fatal.
  virtual std::vector<std::string> removeLinksAndSpecialFiles() = 0;

  // As removeLinksAndSpecialFiles, beneath the subdirectory relative only
  // (a path below this directory, "/" between components, as stored; ""
  // for the whole directory), never through a link; and gives every regular
  // file beneath it, in no set order, with its size and its first headBytes
  // bytes (all of a shorter file): each is opened once, never through a
  // link, without blocking. Fatal as removeLinksAndSpecialFiles; a file
  // gone meanwhile is left out. With entries, *entries gets how many
  // entries of any kind the sweep met beneath relative: the regular files,
  // the directories, and the links and special files it removed.
  virtual std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                                size_t headBytes,
                                                uint64_t* entries) = 0;

  // As Env::emptyCurrentDirectory, of this directory, which first loses
  // group and other write and set-ID bits (where PELLAX may change it). A
  // directory removed meanwhile ends the run with 3 (nothing could be
  // unpacked into it). Fatal.
  virtual void empty(const std::vector<FileIdentity>& spare) = 0;

  // The name of one entry of this directory, of any kind and name (a name
  // that begins with "." too, "." and ".." aside), as it is stored; "" when
  // the directory is empty. Fatal: the directory cannot be read.
  virtual std::string anyEntry() = 0;

  // The directory's absolute native path as it was when it was held, links
  // resolved (as getcwd gives it); the mapped name when the system gave
  // none. Never fatal.
  virtual std::string nativePath() = 0;
};

}  // namespace pellax
