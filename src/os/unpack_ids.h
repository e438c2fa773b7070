// The user IDs unpackers run under when PELLAX is root: one per start, from
// a range reserved for PELLAX, that no other process has while it is used.
//
// The range lies in the part of the 32-bit ID space that Debian leaves to
// dynamic allocation and that neither adduser, the subordinate IDs of
// useradd (/etc/subuid), nor systemd's dynamic users, container ranges or
// foreign range use. An ID's group is the number itself, so no other process
// shares a group with the unpacker either.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "os/unique_fd.h"

namespace pellax {

inline constexpr uint32_t kFirstUnpackId = 2000000000;
inline constexpr uint32_t kUnpackIdCount = 65536;

// Where the runs of this machine note which IDs are in use: one byte per ID,
// locked (an open-file-description lock) by the run that uses it, so a run
// that dies frees its IDs at once.
inline constexpr const char* kUnpackIdLockFile = "/run/pellax-unpack-ids";

// True when id lies in PELLAX's range.
bool isUnpackId(uint32_t id);

// One ID of the range, held from claim() until the object goes. Needs root.
class UnpackId {
 public:
  UnpackId() = default;
  // Frees the ID (the holder kills its processes first: killEveryProcess).
  // A process still of the ID keeps it from being handed out again.
  ~UnpackId();
  UnpackId(const UnpackId&) = delete;
  UnpackId& operator=(const UnpackId&) = delete;

  // Takes an ID that no other run holds and no process runs as: its byte
  // of the lock file is locked without waiting (a byte another run holds is
  // passed over), then a process of the ID looks whether it can signal any
  // other (one that can is passed over: something else uses the ID). The
  // first ID tried follows from the process and a count of its claims, so
  // consecutive starts get different IDs. False, with the reason in *why,
  // when the lock file cannot be opened safely (not a regular file of
  // root's, or a link) or no free ID was found among the ones tried.
  bool claim(std::string* why);
  // claim, trying the ID kFirstUnpackId + first (mod the range) first.
  bool claimFrom(uint32_t first, std::string* why);

  bool held() const { return lock_.valid(); }
  uid_t user() const { return static_cast<uid_t>(id_); }
  gid_t group() const { return static_cast<gid_t>(id_); }

  // Sends SIGKILL to every process that runs as the ID, from a helper that
  // becomes the ID for it (kill(-1) reaches exactly the processes whose
  // real or saved ID it is). Waits for the helper.
  void killEveryProcess() const;

 private:
  uint32_t id_ = 0;
  UniqueFd lock_;
};

}  // namespace pellax
