// EnvWrapper and FileWrapper: an Env and a File that pass every call on, so
// that a fake (testing/fault_env.h) overrides only what it changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/env.h"

namespace pellax {

// An Env that passes every call on to another (the target), so that a fake
// overrides only what it changes. Derive from it; the target must outlive the
// wrapper and every object the wrapper hands out.
class EnvWrapper : public Env {
 public:
  // Keeps the pointer as given and takes no ownership. It must not be null, since the forwarding
  // methods dereference it without a check.
  explicit EnvWrapper(Env* target) : target_(target) {}

  // The Env beneath, for a derived fake that wants to pass a call on itself. A call made through
  // this pointer skips the fake's own overrides.
  Env* target() const { return target_; }

  // The File comes back just as the target made it, not wrapped. A fake that wants to change reads
  // or writes overrides this method and returns its own FileWrapper around the target's File.
  std::unique_ptr<File> openFile(std::string_view dosPath,
                                 OpenMode mode) override {
    return target_->openFile(dosPath, mode);
  }
  // The questions about a path are forwarded one by one and do not build on each other here. A
  // fake that hides a file by overriding this one alone still lets isPlainFile, entryOf and
  // openFile find it in the target.
  bool fileExists(std::string_view dosPath) override {
    return target_->fileExists(dosPath);
  }
  bool isPlainFile(std::string_view dosPath) override {
    return target_->isPlainFile(dosPath);
  }
  bool directoryExists(std::string_view dosPath) override {
    return target_->directoryExists(dosPath);
  }
  bool isExecutableFile(std::string_view dosPath) override {
    return target_->isExecutableFile(dosPath);
  }
  bool isWritableDirectory(std::string_view dosPath) override {
    return target_->isWritableDirectory(dosPath);
  }
  uint64_t fileSize(std::string_view dosPath) override {
    return target_->fileSize(dosPath);
  }
  // Nothing is caught here or in the other forwards, so whatever the target throws reaches the
  // caller unchanged.
  void deleteFile(std::string_view dosPath) override {
    target_->deleteFile(dosPath);
  }
  FileIdentity identityOf(std::string_view dosPath) override {
    return target_->identityOf(dosPath);
  }
  EntryFacts entryOf(std::string_view dosPath) override {
    return target_->entryOf(dosPath);
  }
  MappedIdentity mappedIdentityOf(std::string_view dosPath) override {
    return target_->mappedIdentityOf(dosPath);
  }
  // The caller's own pointer is handed on, so what the target stores through it lands directly in
  // the caller's string.
  EntryFacts mappedEntryOf(std::string_view dosPath,
                           std::string* native) override {
    return target_->mappedEntryOf(dosPath, native);
  }
  FileStamp stampOf(std::string_view dosPath) override {
    return target_->stampOf(dosPath);
  }
  void makeDirectory(std::string_view dosPath) override {
    target_->makeDirectory(dosPath);
  }
  bool makeOwnDirectory(std::string_view dosPath) override {
    return target_->makeOwnDirectory(dosPath);
  }
  std::string makeNewDirectory(std::string_view dosParent,
                               std::string_view stem) override {
    return target_->makeNewDirectory(dosParent, stem);
  }
  std::string makeNewLink(std::string_view dosFile, std::string_view dosParent,
                          std::string_view stem,
                          std::string_view extension) override {
    return target_->makeNewLink(dosFile, dosParent, stem, extension);
  }
  void removeLinksAndSpecialFiles(std::string_view dosDirectory) override {
    target_->removeLinksAndSpecialFiles(dosDirectory);
  }
  void removeEntryNamed(std::string_view dosPath) override {
    target_->removeEntryNamed(dosPath);
  }
  // This and removeScratchDirectory go to the same target. A fake that answers one of them itself
  // has to think of the other, or the target is asked to remove a directory it never made.
  std::string makeScratchDirectory(std::string_view prefix) override {
    return target_->makeScratchDirectory(prefix);
  }
  void removeScratchDirectory(const std::string& nativeDirectory) override {
    target_->removeScratchDirectory(nativeDirectory);
  }
  // No current directory is kept in the wrapper. The change is made on the target, which also
  // answers the later calls that depend on it, such as isCurrentDirectory and
  // holdCurrentDirectory.
  void changeDirectory(std::string_view dosPath) override {
    target_->changeDirectory(dosPath);
  }
  void enterDirectoryNoFollow(std::string_view dosPath) override {
    target_->enterDirectoryNoFollow(dosPath);
  }
  bool isCurrentDirectory(std::string_view dosPath) override {
    return target_->isCurrentDirectory(dosPath);
  }
  // The callback goes to the target, and the wrapper itself never calls it. The caller owns the
  // Lock that comes back.
  std::unique_ptr<Lock> lockDirectory(
      std::string_view dosPath, const std::function<void()>& waiting) override {
    return target_->lockDirectory(dosPath, waiting);
  }
  std::vector<std::string> listFilesAndPassedOver(
      std::string_view dosPattern,
      std::vector<std::string>* passedOver) override {
    return target_->listFilesAndPassedOver(dosPattern, passedOver);
  }
  // Overriding this does not reach the HeldDirectory from holdCurrentDirectory, which the target
  // makes. A fake that should fail emptying by either way has to wrap that object too.
  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare) override {
    target_->emptyCurrentDirectory(spare);
  }
  std::unique_ptr<HeldDirectory> holdCurrentDirectory(
      std::string_view dosName) override {
    return target_->holdCurrentDirectory(dosName);
  }
  std::string nativePath(std::string_view dosPath) override {
    return target_->nativePath(dosPath);
  }
  std::vector<std::string> expandWildcard(
      std::string_view dosPattern) override {
    return target_->expandWildcard(dosPattern);
  }
  std::string absolutePath(std::string_view dosPath) override {
    return target_->absolutePath(dosPath);
  }
  std::vector<FileIdentity> directoryChain(std::string_view dosPath) override {
    return target_->directoryChain(dosPath);
  }
  // Forwarded whole, not built from directoryChain above. An override of directoryChain is
  // therefore not consulted for these paths; the same holds for any call the target makes on
  // itself.
  std::vector<std::vector<FileIdentity>> directoryChains(
      const std::vector<std::string>& dosPaths) override {
    return target_->directoryChains(dosPaths);
  }
  // Does not pass through this object's openFile, so a fake File handed out there sees nothing of
  // these reads.
  std::optional<std::string> readFileQuietly(std::string_view dosPath,
                                             size_t maxBytes) override {
    return target_->readFileQuietly(dosPath, maxBytes);
  }
  std::string getVariable(std::string_view name) override {
    return target_->getVariable(name);
  }
  std::string programDirectory() override {
    return target_->programDirectory();
  }
  LocalTime localTime() override { return target_->localTime(); }
  void writeConsole(std::string_view line) override {
    target_->writeConsole(line);
  }
  void clearConsole() override { target_->clearConsole(); }
  bool consoleIsTerminal() override { return target_->consoleIsTerminal(); }
  void writeProgress(std::string_view text) override {
    target_->writeProgress(text);
  }
  // An override that returns a result without calling the target keeps the program from being
  // started at all. Standing programs take their own way through startStandingProgram and need
  // their own override.
  ProgramResult startProgram(const ProgramStart& start) override {
    return target_->startProgram(start);
  }
  std::unique_ptr<RegularFileWalk> walkRegularFiles(
      std::string_view dosDirectory) override {
    return target_->walkRegularFiles(dosDirectory);
  }
  std::unique_ptr<PassableFile> openPassableFile(
      std::string_view dosPath, std::string* failure) override {
    return target_->openPassableFile(dosPath, failure);
  }
  std::unique_ptr<LocalSocket> connectLocalSocket(
      std::string_view dosPath, unsigned timeoutSeconds,
      std::string* failure) override {
    return target_->connectLocalSocket(dosPath, timeoutSeconds, failure);
  }
  std::unique_ptr<LocalSocket> connectTcp(const std::string& address,
                                          uint16_t port,
                                          unsigned timeoutSeconds,
                                          std::string* failure) override {
    return target_->connectTcp(address, port, timeoutSeconds, failure);
  }
  std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) override {
    return target_->startStandingProgram(start, failure);
  }
  Confinement prepareConfinement(std::string_view dosDirectory,
                                 std::string* why) override {
    return target_->prepareConfinement(dosDirectory, why);
  }
  // This and the setters below store nothing here. The values go to the target, so an overridden
  // startProgram does not learn them unless the fake overrides the setter as well.
  void setProgramTimeout(int seconds) override {
    target_->setProgramTimeout(seconds);
  }
  void setUnpackerFileSizeLimit(uint64_t bytes) override {
    target_->setUnpackerFileSizeLimit(bytes);
  }
  void setUnpackerWriteBounds(uint64_t bytes, uint64_t entries) override {
    target_->setUnpackerWriteBounds(bytes, entries);
  }
  bool setContainment(const std::string& runAs,
                      const std::vector<std::string>& hiddenSockets,
                      bool scannerTcp, std::string* why) override {
    return target_->setContainment(runAs, hiddenSockets, scannerTcp, why);
  }
  // Independent of localTime: a fake that sets the local time leaves this clock running as the
  // target gives it.
  int64_t monotonicMilliseconds() override {
    return target_->monotonicMilliseconds();
  }
  void randomBytes(unsigned char* bytes, size_t n) override {
    target_->randomBytes(bytes, n);
  }

 private:
  // Not owned, and not changed by any method here after construction.
  Env* target_;
};

// A File that passes every call on to another, which it owns: a fake file
// overrides only what it changes.
class FileWrapper : public File {
 public:
  // Takes the File over. The pointer must not be null, since the methods below use it unchecked.
  explicit FileWrapper(std::unique_ptr<File> target)
      : target_(std::move(target)) {}

  // The reference is good only while this wrapper lives. It is not const, although the method is,
  // so a derived class can also write through it.
  File& target() const { return *target_; }

  size_t read(char* buf, size_t n) override { return target_->read(buf, n); }
  void readRecord(uint64_t offset, char* buf, size_t n) override {
    target_->readRecord(offset, buf, n);
  }
  // Forwarded apart from writeAt, so a fake that counts or fails writes has to override both to
  // see them all.
  void write(const char* data, size_t n) override { target_->write(data, n); }
  void writeAt(uint64_t offset, const char* data, size_t n) override {
    target_->writeAt(offset, data, n);
  }
  uint64_t size() override { return target_->size(); }
  void truncate(uint64_t size) override { target_->truncate(size); }
  // Closes the target but keeps the object, so dosPath() and the other methods still have a File
  // to call afterwards.
  void close() override { target_->close(); }
  const std::string& dosPath() const override { return target_->dosPath(); }
  using File::lockWhole;
  // Declaring this override would hide the other lockWhole overloads of File from callers that
  // hold a FileWrapper; the using declaration above keeps them visible.
  void lockWhole(LockMode mode, const LockWait& wait) override {
    target_->lockWhole(mode, wait);
  }
  void unlock() override { target_->unlock(); }
  void syncData() override { target_->syncData(); }
  FileStamp stamp() const override { return target_->stamp(); }

 private:
  // Destroyed with the wrapper. The wrapper does not call close() first, so what happens to a File
  // still open is up to its own destructor.
  std::unique_ptr<File> target_;
};

}  // namespace pellax
