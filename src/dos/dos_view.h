// DosView: the Env (the DOS view) over a System. The drive table and the
// current drive map every DOS path onto a native one, with the case-blind
// lookup of each component; then one call of the System, whose failures
// become the run's end with the DOS error number here, in one place.
//
// The implementation is split by topic: dos_view.cpp (files, directories,
// the process), dos_view_mapping.cpp (the mapping, chains, quiet reads),
// dos_view_trees.cpp (tree operations, held
// directories, locks, walks, sockets, programs, console),
// scratch_directory.cpp (the setup check's scratch directories).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_path.h"
#include "dos/env.h"
#include "os/system.h"

namespace pellax {

class DosView : public Env {
 public:
  // drives: the native root of every drive. startDirectory: the native
  // directory the Env starts in; it is made current (fatal: "changing
  // directory to", 3 when it does not exist) unless empty, which keeps the
  // process's current directory. The current drive is the one whose root
  // holds the start directory (the longest such root), none when no root
  // does. The system must outlive the Env and all it hands out.
  DosView(System& system, DriveTable drives, const std::string& startDirectory);
  // Over the process's real system (defaultSystem()).
  DosView(DriveTable drives, const std::string& startDirectory);
  ~DosView() override;

  // The drive current now (kNoDrive for none).
  int currentDrive() const { return currentDrive_; }

  // The system beneath.
  System& system() const { return system_; }

  // --- Files (dos_view.cpp) ---
  std::unique_ptr<File> openFile(std::string_view dosPath,
                                 OpenMode mode) override;
  bool fileExists(std::string_view dosPath) override;
  bool isPlainFile(std::string_view dosPath) override;
  bool directoryExists(std::string_view dosPath) override;
  bool isExecutableFile(std::string_view dosPath) override;
  bool isWritableDirectory(std::string_view dosPath) override;
  uint64_t fileSize(std::string_view dosPath) override;
  void deleteFile(std::string_view dosPath) override;
  FileIdentity identityOf(std::string_view dosPath) override;
  EntryFacts entryOf(std::string_view dosPath) override;
  MappedIdentity mappedIdentityOf(std::string_view dosPath) override;
  EntryFacts mappedEntryOf(std::string_view dosPath,
                           std::string* native) override;
  FileStamp stampOf(std::string_view dosPath) override;

  // --- Directories (dos_view.cpp) ---
  void makeDirectory(std::string_view dosPath) override;
  bool makeOwnDirectory(std::string_view dosPath) override;
  std::string makeNewDirectory(std::string_view dosParent,
                               std::string_view stem) override;
  std::string makeNewLink(std::string_view dosFile, std::string_view dosParent,
                          std::string_view stem,
                          std::string_view extension) override;
  void changeDirectory(std::string_view dosPath) override;
  void enterDirectoryNoFollow(std::string_view dosPath) override;
  bool isCurrentDirectory(std::string_view dosPath) override;
  std::vector<std::string> listFilesAndPassedOver(
      std::string_view dosPattern,
      std::vector<std::string>* passedOver) override;

  // --- Mapping and checks (dos_view.cpp) ---
  std::string nativePath(std::string_view dosPath) override;
  std::vector<std::string> expandWildcard(std::string_view dosPattern) override;
  std::string absolutePath(std::string_view dosPath) override;
  std::vector<FileIdentity> directoryChain(std::string_view dosPath) override;
  std::vector<std::vector<FileIdentity>> directoryChains(
      const std::vector<std::string>& dosPaths) override;
  std::optional<std::string> readFileQuietly(std::string_view dosPath,
                                             size_t maxBytes) override;

  // --- Process (dos_view.cpp) ---
  std::string getVariable(std::string_view name) override;
  std::string programDirectory() override;
  LocalTime localTime() override;
  int64_t monotonicMilliseconds() override;
  void randomBytes(unsigned char* bytes, size_t n) override;

  // --- Trees, locks, walks, sockets (dos_view_trees.cpp) ---
  void removeLinksAndSpecialFiles(std::string_view dosDirectory) override;
  void removeEntryNamed(std::string_view dosPath) override;
  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare) override;
  std::unique_ptr<HeldDirectory> holdCurrentDirectory(
      std::string_view dosName) override;
  std::unique_ptr<Lock> lockDirectory(
      std::string_view dosPath, const std::function<void()>& waiting) override;
  std::unique_ptr<RegularFileWalk> walkRegularFiles(
      std::string_view dosDirectory) override;
  std::unique_ptr<PassableFile> openPassableFile(std::string_view dosPath,
                                                 std::string* failure) override;
  std::unique_ptr<LocalSocket> connectLocalSocket(
      std::string_view dosPath, unsigned timeoutSeconds,
      std::string* failure) override;
  std::unique_ptr<LocalSocket> connectTcp(const std::string& address,
                                          uint16_t port,
                                          unsigned timeoutSeconds,
                                          std::string* failure) override;

  // --- Scratch directories (scratch_directory.cpp) ---
  std::string makeScratchDirectory(std::string_view prefix) override;
  void removeScratchDirectory(const std::string& nativeDirectory) override;

  // --- Console and programs (dos_view_trees.cpp) ---
  void writeConsole(std::string_view line) override;
  void clearConsole() override;
  bool consoleIsTerminal() override;
  void writeProgress(std::string_view text) override;
  ProgramResult startProgram(const ProgramStart& start) override;
  std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) override;
  Confinement prepareConfinement(std::string_view dosDirectory,
                                 std::string* why) override;
  void setProgramTimeout(int seconds) override;
  void setUnpackerFileSizeLimit(uint64_t bytes) override;
  void setUnpackerWriteBounds(uint64_t bytes, uint64_t entries) override;
  bool setContainment(const std::string& runAs,
                      const std::vector<std::string>& hiddenSockets,
                      bool scannerTcp, std::string* why) override;

 private:
  std::string map(std::string_view dosPath) const;
  // One look (links followed) at what the path maps to, with the native
  // path in *native: the path as written where something stands there, the
  // case-blind lookup only where nothing does. kNone when the path is
  // unmapped or not there.
  EntryLook lookMapped(std::string_view dosPath, std::string* native) const;
  // An existing file opened for reading at the path as written, where the
  // mapping leads whenever that open succeeds; nullptr where it fails for
  // want of a file there (the mapping's lookup is then the caller's). What
  // stood there but is no regular file (a FIFO, a device, a directory) is
  // refused at once (its SystemError thrown), as a second open of it would
  // be.
  std::unique_ptr<NativeFile> openAsWritten(std::string_view dosPath);
  // changeDirectory (look: kFollow) and enterDirectoryNoFollow (kNoFollow).
  void enterDirectory(std::string_view dosPath, Look look);
  // The native directory of a pattern's directory part ("." for none);
  // empty for an unmapped drive. *pattern is set to the last component.
  std::string patternDirectory(std::string_view dosPattern,
                               std::string_view* pattern) const;

  System& system_;
  DriveTable drives_;
  int currentDrive_ = kNoDrive;
  ProgramLimits limits_;
};

}  // namespace pellax
