// DosView's tree operations, held directories, locks, walks, sockets,
// programs and console: each maps the path, then hands the native path to
// the System; a fatal failure becomes the run's end here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/case_fold.h"
#include "dos/directory_listing.h"
#include "dos/dos_error.h"
#include "dos/dos_listing.h"
#include "dos/dos_view.h"
#include "dos/file_error.h"

namespace pellax {
namespace {

// How the DOS view names what lies beneath a path it hands on.
ShownPath shownDos(std::string_view dosPath) {
  // The text is copied, so the ShownPath stays valid after the caller's view has gone.
  return ShownPath{std::string(dosPath), '\\'};
}

// A HeldDirectory of the DOS view: the System's, its failures the run's
// end naming the directory as it was held.
class DosHeldDirectory : public HeldDirectory {
 public:
  DosHeldDirectory(System& system, std::unique_ptr<NativeHeldDirectory> held,
                   std::string dosName)
      : system_(system), held_(std::move(held)), dosName_(std::move(dosName)) {}

  std::vector<std::string> listAsStored() override {
    std::vector<DirectoryEntry> entries;
    // Taken from the held directory, not by a path, so a later change of the current directory
    // does not matter here.
    held_->list(&entries);
    return listDosEntries(entries, "*.*", /*asStored=*/true).names;
  }

  std::vector<std::string> removeLinksAndSpecialFiles() override {
    // Only the removal runs inside translated; turning the names it gives into DOS names happens
    // after it has succeeded.
    return dosNamesAsStored(
        translated([&] { return held_->removeLinksAndSpecialFiles(); }));
  }

  std::vector<SurveyedFile> surveyFiles(std::string_view relative,
                                        size_t headBytes,
                                        uint64_t* entries) override {
    return translated(
        [&] { return held_->surveyFiles(relative, headBytes, entries); });
  }

  // Whatever a program did to the work directory itself, it is never left
  // writable by group or others, nor set-ID: taken back at every emptying
  // (start-up, after each file, the end of the run).
  void empty(const std::vector<FileIdentity>& spare) override {
    // Done before the emptying, so the permissions are already taken back if the emptying then
    // ends the run.
    held_->closeToOthers();
    translated([&] { held_->empty(spare); });
  }

  std::string anyEntry() override {
    return translated([&] { return held_->anyEntry(); });
  }

  std::string nativePath() override { return held_->nativePath(); }

 private:
  // Runs f at once, so lambdas may capture the caller's arguments by reference. The trailing
  // return type lets one wrapper serve calls that give a value and calls that give nothing. Only
  // SystemError is caught; anything else passes through unchanged.
  template <typename F>
  auto translated(F f) -> decltype(f()) {
    try {
      return f();
    } catch (const SystemError& failure) {
      throwDosFailure(system_, failure, dosName_);
    }
  }

  // Not owned: the System must outlive this object.
  System& system_;
  std::unique_ptr<NativeHeldDirectory> held_;
  // Kept as a copy from the moment of holding, so reports still use that name after the current
  // directory has changed.
  std::string dosName_;
};

// The walk of a directory on a drive that is not mapped.
class UnmappedWalk : public RegularFileWalk {
 public:
  // The reason is complete from the start: for Q:\WORK it reads "cannot open Q:\WORK: no such
  // drive". A caller that loops until next() gives null and then reads failure() needs no special
  // case.
  explicit UnmappedWalk(std::string_view dosDirectory)
      : failure_("cannot open " + std::string(dosDirectory) +
                 ": no such drive") {}
  std::unique_ptr<PassableFile> next() override { return nullptr; }
  const std::string& failure() const override { return failure_; }

 private:
  std::string failure_;
};

}  // namespace

void DosView::removeLinksAndSpecialFiles(std::string_view dosDirectory) {
  std::string native = map(dosDirectory);
  // An empty native path means an unmapped drive; it must be refused here, before the System is
  // given a path that names nothing.
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound, "deleting", dosDirectory, native);
  }
  try {
    system_.removeLinksAndSpecialFiles(native, shownDos(dosDirectory));
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosDirectory);
  }
}

// Lists the directory and removes each entry whose name folds to the same text, since a disk that
// tells case apart can hold several: C:\UP\new.zip takes away both NEW.ZIP and New.zip.
void DosView::removeEntryNamed(std::string_view dosPath) {
  std::string_view directory, name;
  splitDosPattern(dosPath, directory, name);
  // Without a last component no entry is named, so nothing is touched.
  if (name.empty()) return;
  // A bare name means the current directory. Writing it as "." keeps the empty text free to mean
  // an unmapped drive in the test below.
  std::string native = directory.empty() ? "." : map(directory);
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound, "deleting", dosPath, native);
  }
  std::vector<DirectoryEntry> entries;
  if (!system_.listDirectory(native, &entries)) {
    // The listing says only that it failed, so a second look finds the reason: nothing there gives
    // that look's own error, something other than a directory gives ENOTDIR, and a directory that
    // is there but could not be listed gives EACCES.
    EntryLook look = system_.lookAt(native, Look::kFollow);
    int err = look.kind == EntryKind::kNone        ? look.error
              : look.kind != EntryKind::kDirectory ? ENOTDIR
                                                   : EACCES;
    throwFileError(system_, dosErrorFromErrno(err), "deleting", directory,
                   native);
  }
  // The entries were gathered before the first removal, so removing does not disturb the loop. The
  // first failure ends it, leaving later matches in place.
  for (const DirectoryEntry& entry : entries) {
    if (!foldedEqual(entry.name, name)) continue;
    // The spelling on disk, not the one asked for, goes into both the native path and the report,
    // so a failure names the very entry that resisted.
    std::string shownAs = shownDos(directory).beneath(entry.name);
    try {
      system_.removeTree(native + "/" + entry.name, shownDos(shownAs));
    } catch (const SystemError& failure) {
      throwDosFailure(system_, failure, shownAs);
    }
  }
}

void DosView::emptyCurrentDirectory(const std::vector<FileIdentity>& spare) {
  try {
    // Nothing is mapped: the System works on the current directory itself. Entries are shown under
    // an empty prefix, while a failure names the directory as ".".
    system_.emptyCurrentDirectory(spare, shownDos(""));
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, ".");
  }
}

std::unique_ptr<HeldDirectory> DosView::holdCurrentDirectory(
    std::string_view dosName) {
  try {
    // The name is handed over twice: to the System for what it shows beneath the directory, and to
    // the wrapper for the failures of later calls.
    return std::make_unique<DosHeldDirectory>(
        system_, system_.holdCurrentDirectory(shownDos(dosName)),
        std::string(dosName));
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosName);
  }
}

std::unique_ptr<Lock> DosView::lockDirectory(
    std::string_view dosPath, const std::function<void()>& waiting) {
  std::string native = map(dosPath);
  if (native.empty())
    throwFileError(system_, kErrPathNotFound, "locking", dosPath, "");
  try {
    // Only SystemError is translated, so a RunEnd thrown meanwhile, by waiting for instance, keeps
    // its own exit code.
    return system_.lockDirectory(native, waiting);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, dosPath);
  }
}

std::unique_ptr<RegularFileWalk> DosView::walkRegularFiles(
    std::string_view dosDirectory) {
  std::string native = map(dosDirectory);
  // An unmapped drive still gives a walk, never null, so the caller learns of it through failure()
  // as with a directory that cannot be opened.
  if (native.empty()) return std::make_unique<UnmappedWalk>(dosDirectory);
  return system_.walkRegularFiles(native, shownDos(dosDirectory));
}

std::unique_ptr<PassableFile> DosView::openPassableFile(
    std::string_view dosPath, std::string* failure) {
  std::string native = map(dosPath);
  if (native.empty()) {
    *failure = "no such drive";
    return nullptr;
  }
  // The DOS path goes along as the name the file is shown under, spelled as the caller wrote it.
  return system_.openPassableFile(native, dosPath, failure);
}

std::unique_ptr<LocalSocket> DosView::connectLocalSocket(
    std::string_view dosPath, unsigned timeoutSeconds, std::string* failure) {
  std::string native = map(dosPath);
  if (native.empty()) {
    throwFileError(system_, kErrPathNotFound, "connecting to", dosPath, native);
  }
  SocketAddress address;
  address.localPath = native;
  try {
    // Failures come back two ways: a SystemError becomes the run's end (a missing socket file is
    // error 2), while a refused connection gives null with the reason in *failure.
    return system_.connect(address, timeoutSeconds, failure);
  } catch (const SystemError& error) {
    throwDosFailure(system_, error, dosPath);
  }
}

std::unique_ptr<LocalSocket> DosView::connectTcp(const std::string& address,
                                                 uint16_t port,
                                                 unsigned timeoutSeconds,
                                                 std::string* failure) {
  // There is no path to map, and a failed connection is reported through *failure.
  SocketAddress tcp;
  tcp.address = address;
  tcp.port = port;
  return system_.connect(tcp, timeoutSeconds, failure);
}

// --- Console and programs ----------------------------------------------------

void DosView::writeConsole(std::string_view line) {
  system_.console().writeLine(line);
}

void DosView::clearConsole() { system_.console().clear(); }

bool DosView::consoleIsTerminal() { return system_.console().isTerminal(); }

void DosView::writeProgress(std::string_view text) {
  system_.console().writeProgress(text);
}

ProgramResult DosView::startProgram(const ProgramStart& start) {
  try {
    // The start is passed on as it stands; its program text is used again only to name a failure.
    return system_.startProgram(start);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, start.program);
  }
}

std::unique_ptr<StandingProgram> DosView::startStandingProgram(
    const ProgramStart& start, std::string* failure) {
  return system_.startStandingProgram(start, failure);
}

Confinement DosView::prepareConfinement(std::string_view dosDirectory,
                                        std::string* why) {
  std::string native = map(dosDirectory);
  Confinement confinement = system_.prepareConfinement(native, why);
  // Set after the System's call, so that the missing drive replaces whatever reason that call left
  // in *why.
  if (native.empty()) *why = "no such drive: " + std::string(dosDirectory);
  return confinement;
}

void DosView::setProgramTimeout(int seconds) {
  // Negative values become 0, which means no time-out: -5 gives 0, 30 stays 30. The three setters
  // share limits_ and send it whole, so setting one limit keeps the others.
  limits_.timeoutSeconds = seconds > 0 ? seconds : 0;
  system_.setProgramLimits(limits_);
}

void DosView::setUnpackerFileSizeLimit(uint64_t bytes) {
  limits_.unpackerFileSizeLimit = bytes;
  system_.setProgramLimits(limits_);
}

void DosView::setUnpackerWriteBounds(uint64_t bytes, uint64_t entries) {
  // Both bounds are stored before the single call, so the System never gets a new one paired with
  // an old one.
  limits_.unpackerWriteBytes = bytes;
  limits_.unpackerWriteEntries = entries;
  system_.setProgramLimits(limits_);
}

bool DosView::setContainment(const std::string& runAs,
                             const std::vector<std::string>& hiddenSockets,
                             bool scannerTcp, std::string* why) {
  // Built afresh from the arguments at each call; unlike the limits, nothing is remembered here
  // between calls.
  Containment containment;
  containment.runAs = runAs;
  containment.hiddenSockets = hiddenSockets;
  containment.scannerTcp = scannerTcp;
  return system_.setContainment(containment, why);
}

}  // namespace pellax
