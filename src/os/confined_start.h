// What a confined start needs beside the child's own steps: its private
// temporary directory, its ruleset, its environment, and as root the
// unpacker's own ID, the directory it writes handed to that ID and the
// archive it reads opened to it. Made by the parent before the clone,
// undone (the tree taken back) after the child.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "os/program_start.h"
#include "os/system.h"
#include "os/unique_fd.h"
#include "os/unpack_ids.h"

namespace pellax {

class ConfinedStart {
 public:
  // Sets up the confined start (start.confined or start.scanner, with
  // limits.confineDirectory); program: the path the child execs. ok() is
  // false when any step failed: the start must not go ahead.
  ConfinedStart(const ProgramStart& start, const StartLimits& limits,
                const std::string& program);
  // takeBack() unless done (what fails there is left), then closes the
  // ruleset and removes the temporary directory without following links.
  ~ConfinedStart();
  ConfinedStart(const ConfinedStart&) = delete;
  ConfinedStart& operator=(const ConfinedStart&) = delete;

  bool ok() const { return ok_; }
  int rulesetFd() const { return ruleset_.get(); }
  // Closes the ruleset once the child has applied it (after the clone).
  void closeRuleset();
  // The environment with TMPDIR, TMP and TEMP naming the temporary
  // directory; an unpacker's also names a GNUstep config file in it that
  // does not exist (GNUSTEP_CONFIG_FILE, unless PELLAX's own names one).
  char* const* environment() const { return envp_.data(); }
  // The mount namespace that hides limits.hiddenDirectories, for the child
  // to enter (setns); -1: none. Held by the process, not by this object.
  int hidingNamespace() const { return namespace_; }
  // The root to go back to once in that namespace (PELLAX's own root as
  // seen there, a chroot's too); -1 with no namespace.
  int hidingRoot() const { return namespaceRoot_; }
  int user() const { return user_; }
  int group() const { return group_; }
  // The start's private temporary directory (native).
  const std::string& temporaryDirectory() const { return temp_; }

  // After the child has ended, as root: kills every process of the
  // unpacker's ID, takes the grants back, gives the handed-over directory
  // back to its owner (its mode without group or other write or set-ID
  // bits; an inner archive's directory 0700) and takes back the tree beneath
  // it (takeBackTreeBeneathHeld), all before the ID is freed. Fatal
  // (FileError, "deleting") when the tree cannot be taken back. Does
  // nothing for a start without an ID of its own.
  void takeBack();

 private:
  void handOver(const std::string& directory, bool inner);
  // Lets the unpacker's ID read the file at path beneath the confinement
  // directory: the file and every directory from there down get its group
  // and group read and search, for the start.
  void grantReading(const std::string& path, const std::string& top);
  void grant(const std::string& path, mode_t bits);
  // The unpacker's ruleset, and the namespace hiding hidden_ but for the
  // directories that hold what the unpacker needs; false when the namespace
  // cannot be made.
  bool confineUnpacker(const ProgramStart& start, const StartLimits& limits,
                       const std::string& program, std::string* why);

  bool ok_ = false;
  UniqueFd ruleset_;
  std::string temp_;
  std::vector<std::string> hidden_;
  int namespace_ = -1;
  int namespaceRoot_ = -1;
  int user_ = -1;
  int group_ = -1;
  std::vector<std::string> variables_;
  std::vector<char*> envp_;
  struct Owner {
    std::string path;
    uid_t user;
    gid_t group;
    mode_t mode;
    bool inner;  // an inner archive's directory: 0700 after
  };
  std::vector<Owner> handedOver_;
  std::vector<Owner> granted_;
  UnpackId id_;
  bool takenBack_ = false;
};

}  // namespace pellax
