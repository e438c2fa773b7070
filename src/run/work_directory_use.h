// The work directories PELLAX has used: a run empties only a work directory
// that is empty when it first takes it, or that a run has taken before.
//
// The record lies outside every work directory, beside the settings file
// (PELLAX.WRK in the home directory), so nothing an upload unpacks can add
// to it or take from it; a work directory holds nothing of PELLAX's between
// files. It is a text file of lines
//   "<device> <inode> <path>\n"
// one for each work directory a run has taken empty: its identity and its
// absolute native path (links resolved) when it was taken. A directory
// counts as used when a line gives both its identity and its path: a
// directory made anew under a used one's name has another identity, and a
// directory that reuses the inode of a removed one lies elsewhere (or it
// too was taken empty). Lines are only ever appended, each in one write
// under an exclusive lock on the record, and synced; a line that does not
// read so (a cut-off last line) names nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "dos/env.h"
#include "run/work_directory_guard.h"

namespace pellax {

// The record's name in the home directory.
inline constexpr std::string_view kUseRecordName = "PELLAX.WRK";
// The most of the record that is read: some ten thousand directories.
constexpr size_t kMaxUseRecordBytes = 1024 * 1024;

// The record's path: the PELLAX variable's value + "\PELLAX.WRK" (the root
// of the current drive when it is unset), as settingsFilePath finds the
// settings file.
std::string useRecordPath(Env& env);

// The record's line for a directory (with its "\n").
std::string useRecordLine(const FileIdentity& identity,
                          std::string_view nativePath);

// True when a whole line of record names the directory by both its
// identity and its path.
bool useRecordNames(std::string_view record, const FileIdentity& identity,
                    std::string_view nativePath);

// What a run finds in the held work directory (current): whether the record
// names it, and otherwise one of its entries ("" when it is empty). Changes
// nothing. Never fatal but for a directory that cannot be read.
struct WorkDirectoryUse {
  bool recorded = false;
  std::string entry;
};
WorkDirectoryUse lookAtWorkDirectory(Env& env, HeldDirectory& held);

// Admits the held work directory (current, and locked by this run), before
// anything in it is deleted:
//   - one that the record names is admitted, whatever it holds (what a
//     killed run left is then emptied);
//   - an empty one is admitted, and added to the record; when the record
//     cannot be written (a read-only home), one console line says so and
//     that a run that is killed there will leave the next run a directory
//     it refuses, and the run goes on;
//   - anything else (a directory that holds files PELLAX never put there)
//     is refused with RunEnd(kExitBadSettings) and a console line that
//     names an entry, the record and the fix (an empty directory of its
//     own), touching nothing in it.
// An interrupt while waiting for the record's lock ends with 255.
void admitWorkDirectory(Env& env, const ProgramSettings& settings,
                        std::string_view settingsPath, HeldDirectory& held);

// True when a whole line of record names the identity, whatever its path.
bool useRecordNamesIdentity(std::string_view record,
                            const FileIdentity& identity);

// The work directory of JOBS worker k (2 and up; its path in
// settings.workDir, absolute), looked at before anything of a run is done.
// A worker's directory is one PELLAX makes itself, so what stands under its
// name must be nothing (the worker makes it) or a directory the record names
// (one a run made and used); for anything else, the refusal that says what
// it is and the fix, touching nothing: a symbolic link (never followed), a
// file, a directory no run of PELLAX made. nullopt when it may be used.
// Fatal only for an interrupt.
std::optional<Refusal> foreignWorkerDirectoryRefusal(
    Env& env, const ProgramSettings& settings, int worker);

// Ends the run as refuseWorkDirectory does with
// foreignWorkerDirectoryRefusal's refusal, if there is one.
void refuseForeignWorkerDirectory(Env& env, const ProgramSettings& settings,
                                  std::string_view settingsPath, int worker);

// Makes the work directory of JOBS worker k (settings.workDir) when nothing
// stands under its name, and enters it without following a link; gives
// whether it made it. What stands there otherwise (planted since start-up
// looked, too) is refused as refuseForeignWorkerDirectory refuses it; a link
// planted after that look is never entered (5). Fatal.
bool makeAndEnterWorkerDirectory(Env& env, const ProgramSettings& settings,
                                 std::string_view settingsPath, int worker);

// Admits the held work directory of JOBS worker k (current, entered without
// following a link, and locked), before anything in it is deleted: one that
// this run has just made (made) as admitWorkDirectory admits an empty one,
// recording it; one that stood there already only when the record names it
// by identity and path. Refused otherwise as refuseForeignWorkerDirectory
// refuses, touching nothing in it.
void admitWorkerDirectory(Env& env, const ProgramSettings& settings,
                          std::string_view settingsPath, HeldDirectory& held,
                          bool made, int worker);

}  // namespace pellax
