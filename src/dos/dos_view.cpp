/*
 * Carries out file, directory and process requests given with DOS paths by turning each path into
 * a native one and calling the System on it. Reads and most queries try the path as written first
 * and pay for the case-blind mapping only when nothing stands there, while calls that create or
 * delete go straight to the mapping. An empty native path means no mapping: queries then answer
 * false or an empty result, and operations that must act end the run. The mapping depends on the
 * drive table and on the current drive, which construction sets and a successful change of
 * directory may replace. An opened file keeps translating its own later failures under the DOS
 * path it was opened by.
 */
#include "dos/dos_view.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/native_path.h"
#include "dos/directory_listing.h"
#include "dos/dos_error.h"
#include "dos/file_error.h"
#include "dos/path_lookup.h"
#include "os/posix_system.h"

namespace pellax {
namespace {

// A File of the DOS view: the System's file, its failures the run's end
// with the path the file was opened by.
class DosFile : public File {
 public:
  // Takes over the native file and keeps its own copy of the DOS path, so a later change of
  // directory leaves the name in its reports as it was. The System is only referred to and must
  // outlive the file.
  DosFile(System& system, std::unique_ptr<NativeFile> file, std::string dosPath)
      : system_(system), file_(std::move(file)), dosPath_(std::move(dosPath)) {}

  size_t read(char* buf, size_t n) override {
    return translated([&] { return file_->read(buf, n); });
  }
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    translated([&] { file_->readRecord(offset, buf, n); });
  }
  void write(const char* data, size_t n) override {
    translated([&] { file_->write(data, n); });
  }
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    translated([&] { file_->writeAt(offset, data, n); });
  }
  uint64_t size() override {
    return translated([&] { return file_->size(); });
  }
  void truncate(uint64_t size) override {
    translated([&] { file_->truncate(size); });
  }
  void close() override {
    translated([&] { file_->close(); });
  }
  const std::string& dosPath() const override { return dosPath_; }
  void lockWhole(LockMode mode, const LockWait& wait) override {
    translated([&] { file_->lockWhole(mode, wait); });
  }
  void unlock() override {
    translated([&] { file_->unlock(); });
  }
  void syncData() override {
    translated([&] { file_->syncData(); });
  }
  // Goes straight to the native file: translated is a non-const member, so this const method
  // cannot call it.
  FileStamp stamp() const override { return file_->stamp(); }

 private:
  // Runs one native operation and returns whatever it returns, void included, since the return
  // type is taken from the call itself. Only SystemError is caught; any other exception passes
  // through unchanged. The handler has no return of its own, so throwDosFailure must not come
  // back.
  template <typename F>
  auto translated(F f) -> decltype(f()) {
    try {
      return f();
    } catch (const SystemError& failure) {
      throwDosFailure(system_, failure, dosPath_);
    }
  }

  System& system_;
  std::unique_ptr<NativeFile> file_;
  std::string dosPath_;
};

// An absent entry yields the default stamp, whose identity stampOf tests with its valid flag to
// learn that nothing was there.
FileStamp stampFrom(const EntryLook& look) {
  FileStamp stamp;
  if (look.kind == EntryKind::kNone) return stamp;
  stamp.identity = look.identity;
  stamp.size = look.size;
  stamp.modifiedNs = look.modifiedNs;
  stamp.changedNs = look.changedNs;
  return stamp;
}

}  // namespace

// The start directory is a native path and is entered before any drive is looked up. That order
// matters, because the current drive is found from ".", which must already be the start directory.
DosView::DosView(System& system, DriveTable drives,
                 const std::string& startDirectory)
    : system_(system), drives_(std::move(drives)) {
  if (!startDirectory.empty()) {
    try {
      system_.changeDirectory(startDirectory, Look::kFollow);
    } catch (const SystemError& failure) {
      throwDosFailure(system_, failure, startDirectory);
    }
  }
  currentDrive_ = driveHolding(system_, drives_, ".");
}

DosView::DosView(DriveTable drives, const std::string& startDirectory)
    : DosView(defaultSystem(), std::move(drives), startDirectory) {}

DosView::~DosView() = default;

// The empty start directory leaves the process in the directory it already has, so the current
// drive follows from wherever the program was started.
std::unique_ptr<Env> makePosixEnv() {
  System& system = defaultSystem();
  return std::make_unique<DosView>(system, drivesFromEnvironment(system),
                                   std::string());
}

// Built on the first call, which the language makes safe against concurrent first callers, and
// shared by every later one. The pointer is released from its owner and never deleted, so no
// destructor of it runs at exit.
Env* Env::Default() {
  static Env* env = makePosixEnv().release();
  return env;
}

std::string DosView::map(std::string_view dosPath) const {
  return mapDosPath(system_, dosPath, drives_, currentDrive_);
}

EntryLook DosView::lookMapped(std::string_view dosPath,
                              std::string* native) const {
  *native = writtenNativePath(dosPath, drives_, currentDrive_);
  if (!native->empty()) {
    EntryLook look = system_.lookAt(*native, Look::kFollow);
    // Any kind of entry ends the search here, not just the kind the caller hopes for. *native is
    // then the written path, and callers go on to use it for access checks.
    if (look.kind != EntryKind::kNone) return look;
  }
  *native = map(dosPath);
  if (native->empty()) return {};
  return system_.lookAt(*native, Look::kFollow);
}

std::unique_ptr<NativeFile> DosView::openAsWritten(std::string_view dosPath) {
  const std::string written =
      writtenNativePath(dosPath, drives_, currentDrive_);
  if (written.empty()) return nullptr;
  try {
    return system_.openFile(written, OpenMode::kRead);
  } catch (const SystemError& failure) {
    // Only a refusal travels on to openFile. Any other failure becomes nullptr, so that openFile
    // tries the mapped path and the error of that second open is the one reported.
    if (failure.kind == SystemError::Kind::kRefused) throw;
    return nullptr;
  }
}

std::string DosView::patternDirectory(std::string_view dosPattern,
                                      std::string_view* pattern) const {
  std::string_view directory;
  splitDosPattern(dosPattern, directory, *pattern);
  // No directory part and an unmapped drive must stay distinguishable: the first gives ".", the
  // second the empty string, on which listFilesAndPassedOver skips the listing.
  return directory.empty() ? "." : map(directory);
}

// --- Files -----------------------------------------------------------------

std::unique_ptr<File> DosView::openFile(std::string_view dosPath,
                                        OpenMode mode) {
  // A read opens the path as written first (one call where it stands there:
  // the mapping would lead to it, with a look of its own); no other mode
  // does, since one that creates would make the name as written beside a
  // file the lookup finds in another case.
  if (mode == OpenMode::kRead) {
    try {
      if (std::unique_ptr<NativeFile> file = openAsWritten(dosPath)) {
        return std::make_unique<DosFile>(system_, std::move(file),
                                         std::string(dosPath));
      }
    } catch (const SystemError& failure) {
      // Reached when openAsWritten rethrows a refusal, which ends the run here without a second
      // attempt through the mapping.
      throwDosFailure(system_, failure, dosPath);
    }
  }
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound,
                   mode == OpenMode::kCreate || mode == OpenMode::kCreateNew
                       ? "creating"
                       : "opening",
                   dosPath, native);
  }
  try {
    return std::make_unique<DosFile>(system_, system_.openFile(native, mode),
                                     std::string(dosPath));
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
}

// Anything readable other than a directory counts, so a FIFO or a device answers true as well.
// Links are followed: a link to a readable file exists here, though isPlainFile says no to it.
bool DosView::fileExists(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) return false;
  EntryKind kind = system_.lookAt(native, Look::kFollow).kind;
  return kind != EntryKind::kNone && kind != EntryKind::kDirectory &&
         system_.mayAccess(native, Access::kRead);
}

// The look does not follow links, so a link is never plain, whatever it points at. No access right
// is asked for, unlike in fileExists.
bool DosView::isPlainFile(std::string_view dosPath) {
  std::string native = map(dosPath);
  return !native.empty() &&
         system_.lookAt(native, Look::kNoFollow).kind == EntryKind::kRegular;
}

bool DosView::directoryExists(std::string_view dosPath) {
  std::string native;
  return lookMapped(dosPath, &native).kind == EntryKind::kDirectory;
}

bool DosView::isExecutableFile(std::string_view dosPath) {
  std::string native;
  // The left side must run first: it fills native, which the access check on the right then reads.
  return lookMapped(dosPath, &native).kind == EntryKind::kRegular &&
         system_.mayAccess(native, Access::kExecute);
}

bool DosView::isWritableDirectory(std::string_view dosPath) {
  std::string native;
  // The effective user's rights, as the run's own writes are judged; a
  // read-only mount says no too.
  return lookMapped(dosPath, &native).kind == EntryKind::kDirectory &&
         system_.mayAccess(native, Access::kChangeEntries);
}

uint64_t DosView::fileSize(std::string_view dosPath) {
  constexpr std::string_view kOperation = "reading the size of";
  std::string native = map(dosPath);
  if (native.empty())
    throwFileError(system_, kErrPathNotFound, kOperation, dosPath, "");
  EntryLook look = system_.lookAt(native, Look::kFollow);
  // The second look, at the parent, is made only for ENOENT on a path with a slash. For
  // "/c/A/B.TXT" with A missing, the parent is no directory, parentThere is false and the error is
  // that of a missing path; with A present it is that of a missing file. A name without a slash
  // lies in the current directory, which is taken to be there.
  if (look.kind == EntryKind::kNone) {
    // ENOENT tells a missing file (2) from a missing directory on the way.
    bool parentThere =
        look.error != ENOENT || native.find('/') == std::string::npos ||
        system_.lookAt(nativeParentOf(native), Look::kFollow).kind ==
            EntryKind::kDirectory;
    throwFileError(system_, dosErrorFromErrno(look.error, parentThere),
                   kOperation, dosPath, native);
  }
  // A FIFO or a device has no size to tell; a file that must be regular
  // is refused in its place, as an open refuses it.
  if (look.kind != EntryKind::kRegular) {
    throwFileError(system_, kErrAccessDenied, kOperation, dosPath, native);
  }
  return look.size;
}

void DosView::deleteFile(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty())
    throwFileError(system_, kErrPathNotFound, "deleting", dosPath, "");
  try {
    system_.removeEntry(native);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
}

EntryFacts DosView::entryOf(std::string_view dosPath) {
  std::string native;
  return mappedEntryOf(dosPath, &native);
}

// Describes the entry itself: both looks leave links unfollowed, so a link is reported as a link,
// where lookMapped would report its target. On return *native is empty only if the path has no
// mapping; for a mapped path with nothing there it still holds the path that was looked at.
EntryFacts DosView::mappedEntryOf(std::string_view dosPath,
                                  std::string* native) {
  EntryFacts facts;
  // Whatever stands at the path as written is what the mapping finds (its
  // first look is that very one), so that look is the entry's; the lookup
  // of the mapping only where nothing stands there.
  *native = writtenNativePath(dosPath, drives_, currentDrive_);
  EntryLook look;
  // With no written path the look keeps its default kind, which has to be kNone for the mapping
  // below to be tried.
  if (!native->empty()) look = system_.lookAt(*native, Look::kNoFollow);
  // If the written path was already looked at in vain, the variant of the mapping that leaves it
  // out is used, which saves looking there again. If there was no written path, the full mapping
  // runs.
  if (look.kind == EntryKind::kNone) {
    *native = native->empty() ? map(dosPath)
                              : mapDosPathNotAsWritten(system_, dosPath,
                                                       drives_, currentDrive_);
    if (native->empty()) return facts;
    look = system_.lookAt(*native, Look::kNoFollow);
  }
  // There is no default label, so a compiler that warns about unhandled enumerators will point
  // here when a new EntryKind is added.
  switch (look.kind) {
    case EntryKind::kNone:
      return facts;
    case EntryKind::kRegular:
      facts.kind = EntryFacts::Kind::kRegular;
      break;
    case EntryKind::kDirectory:
      facts.kind = EntryFacts::Kind::kDirectory;
      break;
    case EntryKind::kLink:
      facts.kind = EntryFacts::Kind::kLink;
      break;
    case EntryKind::kOther:
      facts.kind = EntryFacts::Kind::kOther;
      break;
  }
  facts.identity = look.identity;
  facts.names = look.links;
  facts.owner = look.owner;
  return facts;
}

// A missing or unmapped path is no error here and gives the identity of an empty look. Links are
// followed, so a link has its target's identity.
FileIdentity DosView::identityOf(std::string_view dosPath) {
  std::string native;
  return lookMapped(dosPath, &native).identity;
}

// lookMapped looks first at the path as written, which the mapping gives
// whenever something stands there (a link too: its target's identity), and
// else at the mapping's own path, so the path it looked at is nativePath's.
MappedIdentity DosView::mappedIdentityOf(std::string_view dosPath) {
  MappedIdentity mapped;
  mapped.identity = lookMapped(dosPath, &mapped.nativePath).identity;
  return mapped;
}

// One look where the file is there as written (the path it maps to then),
// the lookup of the mapping only where it is not.
FileStamp DosView::stampOf(std::string_view dosPath) {
  std::string written = writtenNativePath(dosPath, drives_, currentDrive_);
  if (!written.empty()) {
    // Both looks here ask for kFresh, where the other queries use kFollow or kNoFollow.
    FileStamp stamp = stampFrom(system_.lookAt(written, Look::kFresh));
    if (stamp.identity.valid) return stamp;
  }
  std::string native = map(dosPath);
  if (native.empty()) return {};
  return stampFrom(system_.lookAt(native, Look::kFresh));
}

// --- Directories -------------------------------------------------------------

void DosView::makeDirectory(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound, "creating directory", dosPath,
                   native);
  }
  try {
    // Anything already there is not an error.
    system_.makeDirectory(native, 0777, Umask::kApplied);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
}

// Differs from makeDirectory in two ways. The mode is 0700, so group and others get no rights, and
// the umask can only take bits away. The result is handed back: true if this call made the
// directory, false if something already stood there.
bool DosView::makeOwnDirectory(std::string_view dosPath) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound, "creating directory", dosPath,
                   native);
  }
  try {
    return system_.makeDirectory(native, 0700, Umask::kApplied);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
}

// Tries stem~1, stem~2 and so on until a creation succeeds: with "inner.zip~1" taken, "inner.zip"
// gives "inner.zip~2". The creation itself is the test for a free name, so nothing can slip in
// between a check and the making. Only the name is returned, without the parent.
std::string DosView::makeNewDirectory(std::string_view dosParent,
                                      std::string_view stem) {
  std::string parent = map(dosParent);
  if (parent.empty()) {
    throwFileError(system_, kErrPathNotFound, "creating directory", dosParent,
                   parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n);
    try {
      if (system_.makeDirectory(parent + "/" + name, 0777, Umask::kApplied)) {
        return name;
      }
    } catch (const SystemError& failure) {
      // The report names the candidate that failed, joined to the parent in DOS form.
      throwDosFailure(system_, failure, std::string(dosParent) + "\\" + name);
    }
  }
}

// Numbers names as makeNewDirectory does, with the extension after the number: "L3NOEXT" and "ARJ"
// give "L3NOEXT~1.ARJ". Both paths are mapped before the first attempt, so an unmapped one ends
// the run with nothing created.
std::string DosView::makeNewLink(std::string_view dosFile,
                                 std::string_view dosParent,
                                 std::string_view stem,
                                 std::string_view extension) {
  std::string file = map(dosFile);
  if (file.empty())
    throwFileError(system_, kErrPathNotFound, "linking", dosFile, file);
  std::string parent = map(dosParent);
  if (parent.empty()) {
    throwFileError(system_, kErrPathNotFound, "linking", dosParent, parent);
  }
  // Ends: the directory holds finitely many entries.
  for (unsigned long n = 1;; ++n) {
    std::string name = std::string(stem) + "~" + std::to_string(n) + "." +
                       std::string(extension);
    try {
      if (system_.makeLink(file, parent + "/" + name)) return name;
    } catch (const SystemError& failure) {
      throwDosFailure(system_, failure, std::string(dosParent) + "\\" + name);
    }
  }
}

void DosView::changeDirectory(std::string_view dosPath) {
  enterDirectory(dosPath, Look::kFollow);
}

void DosView::enterDirectoryNoFollow(std::string_view dosPath) {
  enterDirectory(dosPath, Look::kNoFollow);
}

void DosView::enterDirectory(std::string_view dosPath, Look look) {
  ParsedDosPath parsed = parseDosPath(dosPath);
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(system_, kErrInvalidDrive, "changing directory to", dosPath,
                   native);
  }
  try {
    system_.changeDirectory(native, look);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
  // Set only after the change has succeeded, so a failed one leaves the drive and the directory as
  // they were. A path whose base is not a drive keeps the current drive.
  if (parsed.base == DosPathBase::kDrive) currentDrive_ = parsed.drive;
}

// Compares identities, not paths, so another spelling or a link to the current directory counts
// too. Both looks must have found something before their identities mean anything, hence the two
// kNone checks.
bool DosView::isCurrentDirectory(std::string_view dosPath) {
  std::string native;
  EntryLook there = lookMapped(dosPath, &native);
  if (there.kind == EntryKind::kNone) return false;
  EntryLook here = system_.lookAt(".", Look::kFollow);
  return here.kind != EntryKind::kNone && here.identity == there.identity;
}

std::vector<std::string> DosView::listFilesAndPassedOver(
    std::string_view dosPattern, std::vector<std::string>* passedOver) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  DosListing listing;
  if (!native.empty()) listing = listDosDirectory(system_, native, pattern);
  // Replaces what the caller's vector held rather than adding to it; for an unmapped drive that
  // leaves it empty, like the result.
  if (passedOver != nullptr) *passedOver = std::move(listing.passedOver);
  // The explicit move is needed because a member of a local is not moved from implicitly on
  // return.
  return std::move(listing.names);
}

// --- Process -----------------------------------------------------------------

std::string DosView::getVariable(std::string_view name) {
  return system_.getVariable(name);
}

std::string DosView::programDirectory() { return system_.programDirectory(); }

LocalTime DosView::localTime() { return system_.localTime(); }

int64_t DosView::monotonicMilliseconds() {
  return system_.monotonicMilliseconds();
}

void DosView::randomBytes(unsigned char* bytes, size_t n) {
  system_.randomBytes(bytes, n);
}

}  // namespace pellax
