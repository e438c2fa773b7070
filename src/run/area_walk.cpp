#include "run/area_walk.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "config/host_config.h"
#include "config/host_records.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "dos/file_error.h"
#include "run/parallel_walk.h"
#include "run/process_file.h"

namespace pellax {

namespace {

constexpr size_t kNameKept = 8;
constexpr size_t kExtensionKept = 4;  // the dot and three characters
constexpr size_t kDirectoryKept = 67;

// Name part (at most 8) and extension part (dot and at most 3) of the last
// component of path, upper-cased.
std::string dosNameOf(std::string_view path) {
  std::string_view last = lastDosComponent(path);
  size_t dot = last.find('.');
  std::string name(
      last.substr(0, std::min(dot, last.size())).substr(0, kNameKept));
  if (dot != std::string_view::npos) {
    name += last.substr(dot, kExtensionKept);
  }
  return upperCase(name);
}

// The directory part of path (up to and including the last "\", "/" or ":",
// at most 67 characters) without its last character; "" when there is none.
std::string directoryFieldOf(std::string_view path) {
  size_t sep = lastDosSeparator(path);
  if (sep == std::string_view::npos) return "";
  std::string_view part = path.substr(0, sep + 1).substr(0, kDirectoryKept);
  return std::string(part.substr(0, part.size() - 1));
}

// True when the last component of path (the only place a DOS pattern takes
// them) holds "*" or "?".
bool hasWildcard(std::string_view path) {
  return lastDosComponent(path).find_first_of("*?") != std::string_view::npos;
}

// True when the argument reads as a DOS path whose backslashes a shell took
// away (C:\FILES\UP\NEW.ZIP unquoted gives C:FILESUPNEW.ZIP): a drive
// letter and a colon, then no separator, and a name too long for DOS.
bool looksLikeEatenBackslashes(std::string_view argument) {
  if (argument.size() < 3 || argument[1] != ':' ||
      argument.find_first_of("\\/") != std::string_view::npos) {
    return false;
  }
  std::string_view name = argument.substr(2);
  return name.substr(0, name.find('.')).size() > 8;
}

// Ends the run with 2 for a named upload that the listing did not give,
// saying why when the file is there (a name DOS cannot hold, a directory, a
// link or a device: no "file not found" then), and what to mend when it is
// not.
[[noreturn]] void refuseUpload(Env& env, const std::string& upload,
                               std::string_view argument) {
  std::string refused;
  if (env.isPlainFile(upload)) {
    refused =
        "is not a name DOS can hold (at most 8 characters, then a dot "
        "and at most 3; letters, digits and ! # $ % & ( ) - @ ^ _ { } ~ only)"
        ": rename it";
  } else if (env.directoryExists(upload)) {
    refused = "is a directory, not a file";
  } else if (env.identityOf(upload).valid) {
    refused = "is a link, a device or a FIFO, not a plain file";
  }
  if (!refused.empty()) {
    throw RunEnd(kErrFileNotFound, "the upload " + printable(upload) + " [" +
                                       printable(env.nativePath(upload)) +
                                       "] " + refused + "; nothing was done");
  }
  std::string cause;
  if (argument.size() > kMaxPath) {
    cause = "only the first 79 characters of the path are used";
  } else if (looksLikeEatenBackslashes(argument)) {
    cause =
        "if this was a path with backslashes, the shell took them away: "
        "quote it ('C:\\FILES\\UP\\NEW.ZIP')";
  }
  throwFileError(kErrFileNotFound, "looking for the upload", printable(upload),
                 printable(env.nativePath(upload)), cause);
}

// An upload argument that is empty or only blanks names no file: the run
// ends with 2, as for any name that is not a DOS name, before any area is
// looked at (with nothing to look for, a walk would find nothing and pass).
void refuseEmptyUploadName(std::string_view argument) {
  if (argument.find_first_not_of(" \t") != std::string_view::npos) return;
  throw RunEnd(kErrFileNotFound,
               "no upload was named (the first argument is " +
                   std::string(argument.empty() ? "empty" : "only blanks") +
                   "): give the upload's path, or AREA for an area run; "
                   "nothing was done");
}

// Lists pattern, names on the console every file it passes over for its
// name (files in directory), and for a named upload that it does not give
// ends the run; gives the names to work.
std::vector<std::string> listForWork(Session& session,
                                     const std::string& pattern,
                                     std::string_view directory,
                                     bool namedUpload) {
  Env& env = session.env;
  std::vector<std::string> passedOver;
  std::vector<std::string> names =
      env.listFilesAndPassedOver(pattern, &passedOver);
  if (namedUpload) {
    if (names.empty()) {
      refuseUpload(env, pattern, session.commandLine.argument(1));
    }
    return names;
  }
  session.tally.passedOver += static_cast<int>(passedOver.size());
  for (const std::string& name : passedOver) {
    env.writeConsole("PELLAX: passed over " +
                     printable(fullPathOf(directory, name)) +
                     ": its name is not one DOS could hold");
  }
  return names;
}

// The end of a walk: the closing block names the first file that failed,
// and the exit code says the gravest verdict (without NOSTOP, the walk
// stopped at its only failure).
int endWalk(Session& session) {
  const RunTally& tally = session.tally;
  if (!tally.firstFailed.empty()) {
    session.currentFile.logName = tally.firstFailed;
  }
  return walkExitCode(tally);
}

// processFile, with the report line and the stop reason of a file that a
// RunEnd (or a fault) ended the run in; left: the files after it.
FileVerdict workOneFile(Session& session, const std::string& name,
                        const FileAreaRecord& record, bool listedArea,
                        size_t left) {
  auto ended = [&](int exitCode, const std::string& why) {
    bool interrupted = exitCode == kExitInterrupted;
    session.tally.stopReason = stopReason(
        session, name, interrupted ? std::string("interrupted") : why, left);
    try {
      reportFile(session, interrupted ? "interrupted" : "error", exitCode);
    } catch (const std::exception&) {
      // The run ends with its own failure; the report's is second.
    }
  };
  try {
    return processFile(session, name, record, listedArea);
  } catch (const RunEnd& end) {
    std::string why = end.reason();
    if (why.empty()) why = "error " + std::to_string(end.exitCode());
    ended(end.exitCode(), why);
    throw;
  } catch (const std::exception&) {
    ended(kErrDeviceFault, "internal failure");
    throw;
  }
}

// Works the files of one area listing, with the progress line in an area
// run. Gives false when the walk must stop: a file failed, without NOSTOP.
bool workFiles(Session& session, const std::vector<std::string>& names,
               const FileAreaRecord& record, bool listedArea) {
  const bool goOn = hasSwitch(session.commandLine, "NOSTOP");
  if (session.jobs > 1 && session.tally.areaRun) {
    return workFilesInParallel(session, names, record, listedArea, goOn);
  }
  const std::string total = std::to_string(names.size());
  const bool progress =
      session.tally.areaRun && session.env.consoleIsTerminal();
  for (size_t i = 0; i < names.size(); ++i) {
    if (progress) {
      session.env.writeProgress(
          "PELLAX: area " + std::to_string(session.runMode.currentArea) + ", " +
          std::to_string(i + 1) + " of " + total + ": " + names[i] + " (" +
          printable(record.areaPath()) + ")");
    }
    FileVerdict verdict = workOneFile(session, names[i], record, listedArea,
                                      names.size() - i - 1);
    if (verdict.failed() && !goOn) {
      session.tally.stopReason =
          stopReason(session, names[i],
                     std::string(verdict.verdict == Verdict::kNotScanned
                                     ? "not scanned"
                                     : verdictWord(verdict.verdict)),
                     names.size() - i - 1);
      return false;
    }
  }
  return true;
}

// Where a walk stands: what the command line asks for, and the area record
// it works next.
struct Walk {
  bool areaForm = false;    // "AREA" as the first argument's name
  bool singleFile = false;  // neither an area run nor every area
  bool named = false;       // a single upload named without a wildcard
  std::string upload;       // the first argument, as a path
  uint64_t index = 0;       // the record's index in files.ra
  FileAreaRecord record;
};

// The walk's start: the host configuration checked for the first argument,
// files.ra opened into *areas, the run mode set and the first area's record
// read (a missing one ends the run, with a note of how many there are).
Walk beginWalk(Session& session, std::unique_ptr<File>* areas) {
  Env& env = session.env;
  CurrentFile& file = session.currentFile;
  RunMode& mode = session.runMode;
  std::string extension = extensionOf(file.nameExt);
  {
    auto host = std::make_unique<HostConfiguration>();
    loadHostConfiguration(env, session.commandLine, extension, file.nameExt,
                          file.directory, host.get(), &session.hostRecord,
                          /*withArea=*/false);
  }
  *areas = openHostFile(env, "files.ra");
  const uint16_t startArea =
      upperCased(session.commandLine.argument(1)) == "AREA"
          ? readAreaArgument(session.commandLine.argument(2))
          : lookUpArea(**areas, file.directory);
  mode.currentArea = startArea == 0 ? 1 : startArea;
  mode.modeWord = upperCased(file.nameExt);
  mode.allAreas = startArea == 0;
  Walk walk;
  walk.areaForm = mode.modeWord == "AREA";
  session.tally.areaRun = walk.areaForm;
  walk.singleFile =
      upperCased(session.commandLine.argument(1)) != "AREA" && !mode.allAreas;
  walk.upload = file.fullPath;
  walk.named =
      walk.singleFile && !walk.upload.empty() && !hasWildcard(walk.upload);

  uint64_t areasSize = (*areas)->size();
  walk.index = startArea == 0 ? 0 : startArea - 1u;
  ErrorNote pastEnd(
      (walk.index + 1) * FileAreaRecord::kSize > areasSize
          ? "files.ra holds " +
                std::to_string(areasSize / FileAreaRecord::kSize) +
                " areas, so there is no area " + std::to_string(walk.index + 1)
          : std::string());
  (*areas)->readRecord(walk.index * FileAreaRecord::kSize, walk.record.data(),
                       FileAreaRecord::kSize);
  return walk;
}

// For a single upload: the area whose path is the upload's directory
// (where) as a text (an empty path counts only for an empty argument), or
// else the first whose directory is that directory itself, made the walk's
// record and the current area. False when no area lists it.
bool findUploadArea(Session& session, File& areas, const std::string& where,
                    Walk* walk) {
  Env& env = session.env;
  const std::string& upload = walk->upload;
  bool listed = walk->record.areaPathEquals(session.currentFile.directory) &&
                (upload.empty() || !walk->record.areaPath().empty());
  FileIdentity directory = upload.empty()
                               ? FileIdentity{}
                               : env.identityOf(where.empty() ? "." : where);
  if (listed) return true;
  const uint64_t areasSize = areas.size();
  for (uint64_t i = 0;
       directory.valid && (i + 1) * FileAreaRecord::kSize <= areasSize; ++i) {
    FileAreaRecord candidate;
    areas.readRecord(i * FileAreaRecord::kSize, candidate.data(),
                     FileAreaRecord::kSize);
    std::string path = candidate.areaPath();
    if (path.empty() || env.identityOf(path) != directory) continue;
    walk->record = candidate;
    walk->index = i;
    session.runMode.currentArea = static_cast<uint16_t>(i + 1);
    return true;
  }
  return false;
}

// An upload in a directory (where) that no area lists is worked where it
// lies, as area 0 and without an import, instead of under the last area,
// where it does not lie.
void workUnlistedUpload(Session& session, const Walk& walk,
                        const std::string& where) {
  const std::string& upload = walk.upload;
  // A named upload that is refused is one fault: the refusal alone, before
  // the notice.
  std::vector<std::string> names;
  if (walk.named) names = listForWork(session, upload, where, true);
  const std::string& directory = session.currentFile.directory;
  std::string shown = !where.empty() && where[0] == '/' ? where
                      : directory.empty() ? std::string("the directory")
                                          : directory;
  session.env.writeConsole(
      "PELLAX: no file area lists " + printable(shown) +
      "; processing the upload where it lies, without import");
  session.runMode.currentArea = 0;
  if (upload.empty()) return;
  // With "\" and the found name the directory gives the path the file lies
  // at ("" stands for the root of the current drive).
  FileAreaRecord unlisted;
  unlisted.setAreaPath(where == "\\" ? "" : where);
  session.runMode.searchPattern = upload;
  if (!walk.named) names = listForWork(session, upload, where, false);
  workFiles(session, names, unlisted, /*listedArea=*/false);
}

// Works the walk's area, and with every area each one after it, until the
// last record or a file that stops the walk.
void walkListedAreas(Session& session, File& areas, Walk* walk) {
  RunMode& mode = session.runMode;
  const uint64_t areasSize = areas.size();
  while (true) {
    std::string areaPath = walk->record.areaPath();
    if (!areaPath.empty()) {
      mode.searchPattern = walk->areaForm
                               ? firstChars(areaPath + "\\*.*", kMaxPath)
                               : walk->upload;
      if (!workFiles(session,
                     listForWork(session, mode.searchPattern, areaPath,
                                 walk->named && !walk->areaForm),
                     walk->record, /*listedArea=*/true)) {
        break;
      }
    }
    checkInterrupt();
    if (!mode.allAreas) break;
    ++walk->index;
    if (walk->index * FileAreaRecord::kSize >= areasSize) break;
    areas.readRecord(walk->index * FileAreaRecord::kSize, walk->record.data(),
                     FileAreaRecord::kSize);
    ++mode.currentArea;
  }
}

}  // namespace

std::string stopReason(Session& session, const std::string& name,
                       const std::string& why, size_t left) {
  const RunMode& mode = session.runMode;
  std::string reason = "stopped at " + printable(name) + " (" + why + "); " +
                       std::to_string(left) + (left == 1 ? " file" : " files");
  if (mode.currentArea != 0) {
    reason += " of area " + std::to_string(mode.currentArea);
  }
  reason += " not checked";
  if (mode.allAreas) reason += ", nor the areas after it";
  return reason;
}

void splitFirstArgument(Session& session) {
  CurrentFile& file = session.currentFile;
  file.fullPath = session.upload.empty()
                      ? firstChars(session.commandLine.argument(1), kMaxPath)
                      : session.upload;
  file.nameExt = dosNameOf(file.fullPath);
  file.directory = upperCased(directoryFieldOf(file.fullPath));
}

bool hasSwitch(const CommandLine& commandLine, std::string_view word) {
  for (size_t i = 2; i <= commandLine.count(); ++i) {
    if (upperCased(commandLine.argument(i)) == word) return true;
  }
  return false;
}

std::string uploadDirectoryOf(std::string_view upload) {
  size_t sep = lastDosSeparator(upload);
  if (sep == std::string_view::npos) return "";
  if (upload[sep] == ':' ||
      (sep == 2 && upload[1] == ':' && driveIndex(upload[0]) != kNoDrive)) {
    return std::string(upload.substr(0, 2));
  }
  if (sep == 0) return std::string(upload.substr(0, 1));
  return std::string(upload.substr(0, sep));
}

std::string fullPathOf(std::string_view areaPath, std::string_view name) {
  std::string path(areaPath);
  if (!areaPath.empty() && areaPath[0] == '/') {
    if (path.back() != '/') path += '/';
  } else {
    path += '\\';
  }
  path += name;
  return path;
}

int walkAreas(Session& session) {
  refuseEmptyUploadName(session.commandLine.argument(1));
  splitFirstArgument(session);
  // files.ra is opened once, for the area's number and for the walk.
  std::unique_ptr<File> areas;
  Walk walk = beginWalk(session, &areas);
  if (walk.singleFile) {
    std::string where = uploadDirectoryOf(walk.upload);
    if (!findUploadArea(session, *areas, where, &walk)) {
      workUnlistedUpload(session, walk, where);
      areas->close();
      return endWalk(session);
    }
  }
  walkListedAreas(session, *areas, &walk);
  areas->close();
  return endWalk(session);
}

void sayAreaRunSummary(Session& session, int exitCode) {
  if (!session.tally.areaRun) return;
  session.env.writeProgress("");
  session.env.writeConsole(summaryLine(session.tally, exitCode));
}

}  // namespace pellax
