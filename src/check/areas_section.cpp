// files.ra, opened read-only as a run opens it, and each area: its
// directory, and its database files opened for reading and writing as an
// import opens them (nothing is written).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/run_end.h"
#include "check/check_report.h"
#include "check/sections.h"
#include "config/host_records.h"
#include "dos/dos_error.h"
#include "filebase/description_import.h"

namespace pellax {
namespace {

// The area's database files, each a plain file that opens for reading and
// writing; a problem for each that is not, with its fix. Gives the area
// line's part on them.
std::string checkDatabaseFiles(CheckState& state, uint64_t index,
                               const std::string& base) {
  Env& env = state.env();
  std::string number = std::to_string(index + 1);
  std::string name = fileDatabaseName(static_cast<uint16_t>(index + 1));
  // Two flags, because the area line tells a missing file from one that will not open. The loop
  // goes on after either, so one pass lists a problem for each bad file.
  bool whole = true;
  bool writable = true;
  for (const std::string& file :
       {headerFilePath(base, name), indexFilePath(base, name),
        textFilePath(base, name)}) {
    if (!env.isPlainFile(file)) {
      whole = false;
      state.problem("area " + number + ": the database file " +
                    state.mapped(file) +
                    " is missing: a DIZ import into area " + number +
                    " ends with " + std::to_string(kErrFileNotFound));
      continue;
    }
    try {
      env.openFile(file, OpenMode::kReadWrite)->close();
    } catch (const RunEnd& failure) {
      // An interrupt also arrives as a RunEnd; without the rethrow it would be listed as a file
      // that will not open, and the check would go on.
      if (failure.exitCode() == kExitInterrupted) throw;
      writable = false;
      state.problem("area " + number + ": " + reportText(failure) +
                    ": a DIZ import into area " + number + " ends with " +
                    std::to_string(failure.exitCode()) +
                    "; give the user that runs PELLAX the right to read and "
                    "write it");
    }
  }
  // A missing file outranks one that will not open: with .IDX missing and .TXT refused, the line
  // says only "incomplete", though both have their problem in the list.
  if (!whole) return "; " + name + " incomplete";
  return "; " + name + " .HDR .IDX .TXT there" +
         (writable ? "" : ", not all open for writing");
}

// Gathers the area's line and says it before any warning, because warn writes beneath the line
// said last. The sections that set hostRead and commentsConfigured must have run before.
void checkArea(CheckState& state, uint64_t index, const std::string& path,
               const std::vector<std::string>& earlierPaths) {
  Env& env = state.env();
  std::string number = std::to_string(index + 1);
  bool exists = env.directoryExists(path);
  std::string line = "  area " + number + ": " + state.mapped(path) +
                     (exists ? " exists" : " missing");
  std::string base =
      state.hostRead ? state.host->record.fileBaseDirectory() : "";
  bool emptyText = false;
  if (!base.empty()) {
    line += checkDatabaseFiles(state, index, base);
    std::string text =
        textFilePath(base, fileDatabaseName(static_cast<uint16_t>(index + 1)));
    // The plain-file test comes first so that a missing text file is not asked for its size; it is
    // already a problem, and emptyText stays false for it.
    emptyText = env.isPlainFile(text) && env.fileSize(text) == 0;
  }
  state.say(line);
  if (!exists) {
    state.warn("the directory does not exist, so a run passes this area over");
  } else if (state.commentsConfigured && !env.isWritableDirectory(path)) {
    state.problem("area " + number + ": the directory " + state.mapped(path) +
                  " is not writable for this user: a CMT run adds no "
                  "comment there (zip writes the new archive beside the "
                  "upload); give the user that runs PELLAX the right to "
                  "write the area and its archives, or leave CMT out");
  }
  // earlierPaths already holds this area's own path at index, so the loop must stop short of it.
  // The first match ends it: if areas 2, 5 and 7 share a path, area 7 (index 6) is told of area 2
  // alone.
  for (uint64_t earlier = 0; earlier < index; ++earlier) {
    if (earlierPaths[earlier] == path) {
      state.warn("area " + std::to_string(earlier + 1) +
                 " has the same directory: an upload there is worked as area " +
                 std::to_string(earlier + 1));
      break;
    }
  }
  if (emptyText) {
    state.warn("the text file is empty, so a DIZ import into area " + number +
               " adds nothing (the host keeps offset 0 for no description)");
  }
}

}  // namespace

void checkAreas(CheckState& state) {
  Env& env = state.env();
  std::string areasPath = hostFilePath(env, "files.ra");
  std::unique_ptr<File> areas = env.openFile(areasPath, OpenMode::kRead);
  uint64_t size = areas->size();
  // Counts whole records only; the division drops a shorter tail, which is reported after the
  // loop.
  uint64_t count = size / FileAreaRecord::kSize;
  state.say("areas: " + state.mapped(areasPath) + ", " + std::to_string(count) +
            (count == 1 ? " area" : " areas"));
  // There is no return here: a file shorter than one record gets this problem and the
  // partial-record one, an empty file this one alone.
  if (count == 0) {
    state.problem("files.ra holds no area: every run ends with " +
                  std::to_string(kErrReadPastEnd));
  }
  std::vector<std::string> paths;
  for (uint64_t index = 0; index < count; ++index) {
    checkInterrupt();
    FileAreaRecord record;
    areas->readRecord(index * FileAreaRecord::kSize, record.data(),
                      FileAreaRecord::kSize);
    // Stored before the empty test so that paths[i] stays the path of area i + 1; leaving empty
    // ones out would shift the numbers that checkArea gives in its warning.
    paths.push_back(record.areaPath());
    if (paths.back().empty()) {
      state.say("  area " + std::to_string(index + 1) +
                ": no path, passed over");
      continue;
    }
    checkArea(state, index, paths.back(), paths);
  }
  if (uint64_t partial = size % FileAreaRecord::kSize) {
    state.problem("files.ra ends in a partial record of " +
                  std::to_string(partial) +
                  " bytes: a run over every area ends with " +
                  std::to_string(kErrReadPastEnd));
  }
  areas->close();
}

}  // namespace pellax
