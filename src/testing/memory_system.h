// MemorySystem: the System seam (os/system.h) in memory, for tests of what
// lies above it (the DOS view, the pipeline) with no disk, no child process
// and no clock of the machine.
//
//   pellax::testing::MemorySystem system;
//   system.tree().addFile("/srv/bbs/UP/Foo.Zip", "PK...");
//   system.setCurrentDirectory("/srv/bbs");
//   ... code under test uses system ...
//   EXPECT_EQ(system.tree().listed(), (Paths{"/srv/bbs/UP"}));
//
// Files and directories live in a MemoryTree (testing/memory_tree.h), which
// fails as Linux fails and records every look, open, listing and change.
// The operations keep the seam's contracts: the same SystemError kinds, the
// same refusals of links and of anything but a regular file. What the
// machine would do on its own is set by the test instead: the result of
// each program start (recorded, never forked), the peers of sockets, the
// variables, the clocks and whether the console is a terminal.
//
// Locks are kept between the open files and held directories of one
// MemorySystem. A lock that another holds is not waited for (there is no
// one else to let it go): the test's wait hook runs (see onLockWait), and a
// lock still held then fails as a wait past its bound does. Not
// thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/system.h"
#include "testing/memory_tree.h"

namespace pellax::testing {

class MemorySystem : public System {
 public:
  // An empty tree (only "/"), current directory "/".
  MemorySystem();
  ~MemorySystem() override;

  MemoryTree& tree() { return tree_; }
  const MemoryTree& tree() const { return tree_; }

  // Makes the directory at the absolute path current, links followed (the
  // test's set-up; fails the test when there is none).
  void setCurrentDirectory(std::string_view path);
  // The current directory's path now ("" once it was removed).
  std::string currentDirectory() const;

  // --- What the test sets in place of the machine ---

  // A program start whose program is the text given (as written in the
  // start, or its last "/" component) is answered by run, which may change
  // the tree as the program would (an unpacker's files); no entry: not
  // started, kProgramNotFound.
  using ProgramRun = std::function<ProgramResult(const ProgramStart&)>;
  void setProgram(std::string program, ProgramRun run);
  // A program that ends with the word given, changing nothing.
  void setProgramWord(std::string program, uint16_t word);
  // Every start asked for, in order, answered or not.
  const std::vector<ProgramStart>& programStarts() const { return starts_; }

  // A standing program: ask is answered by answer (false with *failure for a
  // failed exchange). Without one, a standing start fails.
  using StandingAnswer = std::function<bool(
      std::string_view request, const std::string& nativeFile,
      std::string* answer, std::string* failure)>;
  void setStandingProgram(std::string program, StandingAnswer answer);

  // A peer for connect: to the local socket at the path, or to TCP at
  // "ADDRESS:PORT". Every connection replays the script from its start.
  struct SocketScript {
    int connectError = 0;              // not 0: connecting is fatal with it
    std::string connectFailure;        // not empty: connecting fails with it
    std::vector<std::string> replies;  // given by successive receive() calls
    std::string endFailure;  // then receive fails with this; empty: closed
    size_t sendsBeforeClose = SIZE_MAX;  // sends past this many fail
  };
  void setSocket(std::string where, SocketScript script);
  // What every peer was sent, in order; a passed file shows as
  // "<shownAs>" right after the bytes it went with.
  const std::string& socketTranscript() const { return transcript_; }
  // Every connect asked for, as "where" above, in order.
  const std::vector<std::string>& connects() const { return connects_; }

  // prepareConfinement gives this (kConfined unless set), with why.
  void setConfinement(Confinement result, std::string why = "");
  const std::vector<std::string>& confinements() const { return confinements_; }
  const ProgramLimits& programLimits() const { return limits_; }
  // setContainment gives true unless refusal is not empty (then false with
  // it); the containment last set is kept.
  void refuseContainment(std::string refusal) { refusal_ = std::move(refusal); }
  const std::optional<Containment>& containment() const { return containment_; }

  void setVariable(std::string name, std::string value);
  void setProgramDirectory(std::string directory) {
    programDirectory_ = std::move(directory);
  }
  void setLocalTime(LocalTime time) { localTime_ = time; }
  // The monotonic clock: a test moves it on, never waits for it.
  void setMonotonicMilliseconds(int64_t ms) { monotonicMs_ = ms; }

  // Called when a lock is taken that another open file or held directory
  // of this system holds, after the caller's waiting callback: a test that
  // plays the other holder lets it go here (or not).
  void onLockWait(std::function<void(const std::string& path)> hook) {
    lockWait_ = std::move(hook);
  }
  // The paths given to lockDirectory and lockWhole, in order.
  const std::vector<std::string>& locks() const { return lockPaths_; }
  // How many syncData calls reached files at the path.
  size_t syncsOf(std::string_view path) const;

  // The console: every line, clear and progress text.
  void setConsoleTerminal(bool terminal) { terminal_ = terminal; }
  const std::vector<std::string>& consoleLines() const { return lines_; }
  const std::vector<std::string>& progressTexts() const { return progress_; }
  int clearCount() const { return clears_; }

  // --- System ---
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
  void removeLinksAndSpecialFiles(const std::string& path,
                                  const ShownPath& shown) override;
  void removeTree(const std::string& path, const ShownPath& shown) override;
  void emptyCurrentDirectory(const std::vector<FileIdentity>& spare,
                             const ShownPath& shown) override;
  void changeDirectory(const std::string& path, Look look) override;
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
  ProgramResult startProgram(const ProgramStart& start) override;
  std::unique_ptr<StandingProgram> startStandingProgram(
      const ProgramStart& start, std::string* failure) override;
  Confinement prepareConfinement(const std::string& path,
                                 std::string* why) override;
  void setProgramLimits(const ProgramLimits& limits) override {
    limits_ = limits;
  }
  bool setContainment(const Containment& containment,
                      std::string* why) override;
  std::string getVariable(std::string_view name) override;
  std::string programDirectory() override { return programDirectory_; }
  LocalTime localTime() override { return localTime_; }
  int64_t monotonicMilliseconds() override { return monotonicMs_; }
  void randomBytes(unsigned char* bytes, size_t n) override;
  Console& console() override;

  // --- Used by the files, held directories and sockets it hands out (not
  // by tests) ---

  // The lock table: a node's locks by holder (an open file or a held
  // directory lock), each shared or exclusive.
  struct Locks {
    std::map<const void*, LockMode> holders;
  };
  // Takes the lock on node for holder, as the seam's lock waits are kept
  // here: a conflict calls waiting, then the hook; true once taken, false
  // when still held.
  bool takeLock(const NodeRef& node, const void* holder, LockMode mode,
                const std::function<void()>& waiting, const std::string& path);
  void releaseLock(const NodeRef& node, const void* holder);
  void countSync(const std::string& path) { ++syncs_[path]; }
  // Throws the SystemError of a failed call: errno error, with ENOENT
  // turned into kMissingDirectory where the directory that would hold path
  // is missing.
  [[noreturn]] void fail(std::string operation, const std::string& path,
                         int error, std::string shownAs = "");
  // Throws the SystemError of a failed call whose ENOENT means a missing
  // directory (the path's own, or one on the way).
  [[noreturn]] void missingAsDirectory(std::string operation,
                                       const std::string& path, int error);
  // removeLinksAndSpecialFiles beneath directory, which is relative below
  // nativePath ("" for nativePath itself); counts every entry met into
  // *entries when given.
  void sweep(const NodeRef& directory, const std::string& nativePath,
             const ShownPath& shown, const std::string& relative,
             uint64_t* entries);
  // Removes everything in directory but the spared identities and the
  // directories that hold one; true when it spared something. A failure
  // names the entry by shown.beneath of its path below directory.
  bool emptyDirectory(const NodeRef& directory, const std::string& nativePath,
                      const ShownPath& shown, const std::string& relative,
                      const std::vector<FileIdentity>& spare);
  // Gives the directory named name in parent owner read, write and search
  // permission where it lacks them and the caller may; true when the
  // caller may then do all three in it.
  bool openToOwner(const NodeRef& parent, const std::string& name,
                   const MemoryNode& directory);
  FileIdentity identityOf(const MemoryNode& node) const;
  EntryKind kindOf(const MemoryNode& node) const;
  void addToTranscript(std::string_view text) { transcript_ += text; }

 private:
  class MemoryConsole;

  MemoryTree tree_;
  NodeRef current_;
  std::map<std::string, ProgramRun, std::less<>> programs_;
  std::map<std::string, StandingAnswer, std::less<>> standing_;
  std::vector<ProgramStart> starts_;
  std::map<std::string, SocketScript, std::less<>> sockets_;
  std::string transcript_;
  std::vector<std::string> connects_;
  Confinement confinement_ = Confinement::kConfined;
  std::string confinementWhy_;
  std::vector<std::string> confinements_;
  ProgramLimits limits_;
  std::string refusal_;
  std::optional<Containment> containment_;
  std::map<std::string, std::string, std::less<>> variables_;
  std::string programDirectory_ = "/usr/bin";
  LocalTime localTime_;
  int64_t monotonicMs_ = 0;
  uint64_t random_ = 0;
  std::map<const MemoryNode*, Locks> locks_;
  std::function<void(const std::string&)> lockWait_;
  std::vector<std::string> lockPaths_;
  std::map<std::string, size_t, std::less<>> syncs_;
  bool terminal_ = false;
  std::vector<std::string> lines_;
  std::vector<std::string> progress_;
  int clears_ = 0;
  std::unique_ptr<Console> console_;
};

}  // namespace pellax::testing
