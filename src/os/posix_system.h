// PosixSystem: the System over the real Linux system, plain system calls
// on native paths.
//
// The implementation is split by topic: posix_system.cpp (files, entries,
// directories, the process), posix_system_trees.cpp (tree operations,
// locks, walks, sockets), posix_console.cpp (console, progress line,
// program starts and their settings), standing_program.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os/program_start.h"
#include "os/system.h"

namespace pellax {

class PosixSystem : public System, private Console {
 public:
  PosixSystem() = default;
  ~PosixSystem() override;

  // --- Files and entries (posix_system.cpp) ---
  std::unique_ptr<NativeFile> openFile(const std::string& path,
                                       OpenMode mode) override;
  EntryLook lookAt(const std::string& path, Look look) override;
  bool mayAccess(const std::string& path, Access access) override;
  bool listDirectory(const std::string& path,
                     std::vector<DirectoryEntry>* entries) override;
  bool makeDirectory(const std::string& path, uint32_t mode,
                     Umask umask) override;
  bool makeLink(const std::string& existing,
                const std::string& newPath) override;
  void removeEntry(const std::string& path) override;
  std::string realPath(const std::string& path) override;
  void changeDirectory(const std::string& path, Look look) override;

  // --- Trees, locks, walks, sockets (posix_system_trees.cpp) ---
  void removeLinksAndSpecialFiles(const std::string& path,
                                  const ShownPath& shown) override;
  void removeTree(const std::string& path, const ShownPath& shown) override;
  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare,
                             const ShownPath& shown) override;
  std::unique_ptr<NativeHeldDirectory> holdCurrentDirectory(
      const ShownPath& shown) override;
  std::unique_ptr<Lock> lockDirectory(
      const std::string& path, const std::function<void()>& waiting) override;
  std::unique_ptr<RegularFileWalk> walkRegularFiles(
      const std::string& path, const ShownPath& shown) override;
  std::unique_ptr<PassableFile> openPassableFile(const std::string& path,
                                                 std::string_view shownAs,
                                                 std::string* failure) override;
  std::unique_ptr<LocalSocket> connect(const SocketAddress& address,
                                       unsigned timeoutSeconds,
                                       std::string* failure) override;

  // --- Programs and the console (posix_console.cpp, standing_program.cpp)
  ProgramResult startProgram(const ProgramStart& start) override;
  std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) override;
  Confinement prepareConfinement(const std::string& path,
                                 std::string* why) override;
  void setProgramLimits(const ProgramLimits& limits) override;
  bool setContainment(const Containment& containment,
                      std::string* why) override;
  Console& console() override { return *this; }

  // --- Process (posix_system.cpp) ---
  std::string getVariable(std::string_view name) override;
  std::string programDirectory() override;
  LocalTime localTime() override;
  int64_t monotonicMilliseconds() override;
  void randomBytes(unsigned char* bytes, size_t n) override;

 private:
  // --- Console (posix_console.cpp) ---
  void writeLine(std::string_view line) override;
  void clear() override;
  bool isTerminal() override;
  void writeProgress(std::string_view text) override;

  void passOutput(std::string_view bytes);
  void writeOutput(std::string_view lines, bool lineEnded);
  void endRelay();

  StartLimits limits_;
  int consoleIsTerminal_ = -1;  // -1: not looked at yet
  // The progress line (writeProgress) and whether it stands on the screen
  // now; it does not while a program's output has left a line open.
  std::string progress_;
  bool progressShown_ = false;
  // What a program has written of a line not yet ended, up to kLongestLine.
  static constexpr size_t kLongestLine = 64 * 1024;
  std::string pendingOutput_;
};

// The process's System, made at first use (SIGPIPE is then ignored: a
// console that goes away stops the console output only; every program
// started gets SIGPIPE at its default again). Never destroyed.
System& defaultSystem();

// The local date and time, and the zone's offset, at secondsSinceEpoch in
// the zone TZ names (the system's own without TZ), as localtime_r finds it;
// the caller calls tzset after changing TZ. PosixSystem::localTime is this
// at the time now.
LocalTime localTimeAt(int64_t secondsSinceEpoch);

}  // namespace pellax
