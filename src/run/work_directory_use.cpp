/*
 * Decides whether a run may take over and empty a directory, by means of a record of those taken
 * before. An ordinary work directory is looked at once it is held and current: a recorded one
 * passes, an empty one is recorded, any other is refused. A JOBS worker's directory goes through
 * more steps: a look by path, making or entering it, and a last check once it is held. That order
 * matters, because what stands under the name can change between the look by path and the entry.
 */
#include "run/work_directory_use.h"

#include <cstdint>
#include <memory>
#include <optional>

#include "base/run_end.h"
#include "base/text.h"
#include "config/host_lock_wait.h"
#include "run/work_directory_guard.h"

namespace pellax {

namespace {

// Appends the directory's line to the record, synced; "" when that is done,
// otherwise why not. Never fatal, but for an interrupt (255).
std::string recordUse(Env& env, const std::string& recordPath,
                      const FileIdentity& identity, const std::string& native,
                      int lockWaitSeconds) {
  // The record has one directory a line, so a path with a line break would split into two lines
  // and could name a directory nobody took. Such a path is not written, and the caller gets the
  // reason as text.
  if (!identity.valid || native.empty() || native[0] != '/' ||
      native.find_first_of("\r\n") != std::string::npos) {
    return "its path " + native + " cannot be recorded";
  }
  try {
    std::unique_ptr<File> file =
        env.openFile(recordPath, OpenMode::kAppendOrCreate);
    // The lock comes before the size is read. Otherwise another run could append in between, and
    // the last byte looked at below would no longer be the end of the record.
    file->lockWhole(LockMode::kExclusive,
                    hostFileLockWait(env, recordPath, lockWaitSeconds));
    std::string text;
    uint64_t size = file->size();
    if (size > 0) {
      // A line cut off by a crash ends here, so that this one stands whole.
      char last = 0;
      // If the record ends in "5 77 /srv/wo", its last byte is "o", so the text begins with a line
      // break and the new entry starts on a line of its own. Without it the two would run together
      // and the new directory would not be found.
      file->readRecord(size - 1, &last, 1);
      if (last != '\n') text += '\n';
    }
    text += useRecordLine(identity, native);
    // The line break and the entry go out in one write, and the sync follows before the caller
    // goes on to use the directory.
    file->write(text.data(), text.size());
    file->syncData();
    file->close();
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    return failure.reason();
  }
  return "";
}

// The refusal of the directory of JOBS worker k: what says what stands
// there.
Refusal workerDirectoryRefusal(Env& env, const ProgramSettings& settings,
                               int worker, const std::string& what) {
  // Replaces the default advice of Refusal too, since giving WORKDIR another directory is not the
  // remedy for a worker's directory.
  return Refusal{
      "[" + env.nativePath(settings.workDir) + "], the directory of JOBS " +
          "worker " + std::to_string(worker) + ", " + what,
      "a worker's directory is one PELLAX makes itself: move what stands "
      "there out of the way"};
}

}  // namespace

std::string useRecordPath(Env& env) {
  return env.getVariable("PELLAX") + "\\" + std::string(kUseRecordName);
}

std::string useRecordLine(const FileIdentity& identity,
                          std::string_view nativePath) {
  return std::to_string(identity.device) + " " +
         std::to_string(identity.inode) + " " + std::string(nativePath) + "\n";
}

bool useRecordNames(std::string_view record, const FileIdentity& identity,
                    std::string_view nativePath) {
  if (!identity.valid) return false;
  // The searched text ends in a line break, so a hit also ends a line, and the loop checks that it
  // starts one. With "5 77 /a", the record line "15 77 /a" gives a hit at position 1, after a "1",
  // which is passed over.
  const std::string line = useRecordLine(identity, nativePath);
  for (size_t at = record.find(line); at != std::string_view::npos;
       at = record.find(line, at + 1)) {
    if (at == 0 || record[at - 1] == '\n') return true;
  }
  return false;
}

WorkDirectoryUse lookAtWorkDirectory(Env& env, HeldDirectory& held) {
  WorkDirectoryUse use;
  // A record that cannot be read counts as one that names nothing, so a directory with files in it
  // is then refused, not emptied.
  std::optional<std::string> record =
      env.readFileQuietly(useRecordPath(env), kMaxUseRecordBytes);
  // The identity is taken of ".", so the held directory must already be the current one, or
  // another directory's identity would be paired with its path.
  use.recorded =
      record && useRecordNames(*record, env.identityOf("."), held.nativePath());
  if (!use.recorded) use.entry = held.anyEntry();
  return use;
}

void admitWorkDirectory(Env& env, const ProgramSettings& settings,
                        std::string_view settingsPath, HeldDirectory& held) {
  WorkDirectoryUse use = lookAtWorkDirectory(env, held);
  if (use.recorded) return;
  const FileIdentity identity = env.identityOf(".");
  const std::string native = held.nativePath();
  const std::string recordPath = useRecordPath(env);
  const std::string& entry = use.entry;
  // An unrecorded directory with an entry ends the run here, before the record is touched, so a
  // refused directory never gets into it.
  if (!entry.empty()) {
    refuseWorkDirectory(
        settings, settingsPath,
        Refusal{"holds " + entry + ", but no run of PELLAX has used it (" +
                    recordPath +
                    " does not name it), so what it holds is not PELLAX's",
                "PELLAX empties its work directory: point WORKDIR at an "
                "empty directory of its own"});
  }
  std::string why =
      recordUse(env, recordPath, identity, native, settings.timeoutSeconds);
  if (!why.empty()) {
    env.writeConsole(printable(
        "PELLAX: the work directory " + settings.workDir + " [" + native +
        "] cannot be recorded as PELLAX's in " + recordPath + " (" + why +
        "): should a run be killed there, the next run refuses what it "
        "left; let PELLAX write " +
        recordPath));
  }
}

bool useRecordNamesIdentity(std::string_view record,
                            const FileIdentity& identity) {
  if (!identity.valid) return false;
  // The space after the inode belongs to the searched text: "5 7 " does not match a line that
  // starts "5 77 ".
  const std::string start = std::to_string(identity.device) + " " +
                            std::to_string(identity.inode) + " ";
  for (size_t at = record.find(start); at != std::string_view::npos;
       at = record.find(start, at + 1)) {
    // A whole line: from a line's start to its end of line.
    if ((at == 0 || record[at - 1] == '\n') &&
        record.find('\n', at) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

std::optional<Refusal> foreignWorkerDirectoryRefusal(
    Env& env, const ProgramSettings& settings, int worker) {
  // The facts are about the name itself, so a link is reported as a link and refused even when it
  // leads to a recorded directory.
  const EntryFacts entry = env.entryOf(settings.workDir);
  switch (entry.kind) {
    case EntryFacts::Kind::kNone:
      return std::nullopt;
    case EntryFacts::Kind::kLink:
      return workerDirectoryRefusal(env, settings, worker,
                                    "is a symbolic link");
    case EntryFacts::Kind::kDirectory:
      break;
    default:
      return workerDirectoryRefusal(env, settings, worker,
                                    "is not a directory");
  }
  std::optional<std::string> record =
      env.readFileQuietly(useRecordPath(env), kMaxUseRecordBytes);
  // Only the identity is compared, as the directory is not entered yet. Its resolved path is
  // checked as well in admitWorkerDirectory, once it is held.
  if (record && useRecordNamesIdentity(*record, entry.identity)) {
    return std::nullopt;
  }
  return workerDirectoryRefusal(env, settings, worker,
                                "is a directory that no run of PELLAX made (" +
                                    useRecordPath(env) + " does not name it)");
}

void refuseForeignWorkerDirectory(Env& env, const ProgramSettings& settings,
                                  std::string_view settingsPath, int worker) {
  if (std::optional<Refusal> refusal =
          foreignWorkerDirectoryRefusal(env, settings, worker)) {
    refuseWorkDirectory(settings, settingsPath, *refusal);
  }
}

bool makeAndEnterWorkerDirectory(Env& env, const ProgramSettings& settings,
                                 std::string_view settingsPath, int worker) {
  // Making comes first and the result decides: a directory this call made needs no look at the
  // record, which cannot name it yet. One that already stood there is checked before it is
  // entered.
  const bool made = env.makeOwnDirectory(settings.workDir);
  if (!made) refuseForeignWorkerDirectory(env, settings, settingsPath, worker);
  env.enterDirectoryNoFollow(settings.workDir);
  return made;
}

void admitWorkerDirectory(Env& env, const ProgramSettings& settings,
                          std::string_view settingsPath, HeldDirectory& held,
                          bool made, int worker) {
  // A directory just made still goes through the check for entries, so it is refused if something
  // was put into it meanwhile.
  if (made) {
    admitWorkDirectory(env, settings, settingsPath, held);
    return;
  }
  // Stricter than admitWorkDirectory: a directory that already stood there is refused even when
  // empty, unless the record names it by identity and path.
  if (lookAtWorkDirectory(env, held).recorded) return;
  refuseWorkDirectory(
      settings, settingsPath,
      workerDirectoryRefusal(env, settings, worker,
                             "is a directory that no run of PELLAX made (" +
                                 useRecordPath(env) + " does not name it)"));
}

}  // namespace pellax
