#include "run/area_walk.h"

#include <memory>
#include <vector>

#include "config/host_config.h"
#include "config/host_records.h"
#include "config/text.h"
#include "platform/dos_error.h"
#include "platform/dos_path.h"
#include "platform/run_end.h"
#include "run/parallel_walk.h"
#include "run/process_file.h"

namespace pellax {

namespace {

constexpr size_t kNameKept = 8;
constexpr size_t kExtensionKept = 4;  // the dot and three characters
constexpr size_t kDirectoryKept = 67;
constexpr std::string_view kSeparators = "\\/:";

// Name part (at most 8) and extension part (dot and at most 3) of the last
// component of path, upper-cased.
std::string dosNameOf(std::string_view path) {
  size_t sep = path.find_last_of(kSeparators);
  std::string_view last =
      sep == std::string_view::npos ? path : path.substr(sep + 1);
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
std::string directoryPartOf(std::string_view path) {
  size_t sep = path.find_last_of(kSeparators);
  if (sep == std::string_view::npos) return "";
  std::string_view part = path.substr(0, sep + 1).substr(0, kDirectoryKept);
  return std::string(part.substr(0, part.size() - 1));
}

// True when the last component of path (the only place a DOS pattern takes
// them) holds "*" or "?".
bool hasWildcard(std::string_view path) {
  size_t sep = path.find_last_of(kSeparators);
  std::string_view last =
      sep == std::string_view::npos ? path : path.substr(sep + 1);
  return last.find_first_of("*?") != std::string_view::npos;
}

// Ends the run with 2 for a named upload that the listing did not give,
// saying why when the file is there.
[[noreturn]] void refuseUpload(Env& env, const std::string& upload,
                               bool argumentCut) {
  std::string cause;
  if (env.isPlainFile(upload)) {
    cause =
        "its name is not one DOS could hold (at most 8 characters, then a dot "
        "and at most 3; letters, digits and ! # $ % & ( ) - @ ^ _ { } ~ only)"
        ": rename it";
  } else if (env.directoryExists(upload)) {
    cause = "it is a directory, not a file";
  } else if (env.identityOf(upload).valid) {
    cause = "it is a link, a device or a FIFO, not a plain file";
  } else if (argumentCut) {
    cause = "only the first 79 characters of the path are used";
  }
  throwFileError(kErrFileNotFound, "looking for the upload", printable(upload),
                 printable(env.nativePath(upload)), cause);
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
      refuseUpload(env, pattern,
                   session.commandLine.argument(1).size() > kMaxPath);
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
    if (processFile(session, names[i], record, listedArea).failed() && !goOn) {
      return false;
    }
  }
  return true;
}

}  // namespace

void splitFirstArgument(Session& session) {
  CurrentFile& file = session.currentFile;
  file.fullPath = session.upload.empty()
                      ? firstChars(session.commandLine.argument(1), kMaxPath)
                      : session.upload;
  file.nameExt = dosNameOf(file.fullPath);
  file.directory = upperCased(directoryPartOf(file.fullPath));
}

bool hasSwitch(const CommandLine& commandLine, std::string_view word) {
  for (size_t i = 2; i <= commandLine.count(); ++i) {
    if (upperCased(commandLine.argument(i)) == word) return true;
  }
  return false;
}

std::string uploadDirectoryOf(std::string_view upload) {
  size_t sep = upload.find_last_of(kSeparators);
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
  Env& env = session.env;
  CurrentFile& file = session.currentFile;
  RunMode& mode = session.runMode;

  splitFirstArgument(session);
  std::string extension = extensionOf(file.nameExt);
  {
    auto host = std::make_unique<HostConfiguration>();
    loadHostConfiguration(env, session.commandLine, extension, file.nameExt,
                          file.directory, host.get(), &session.hostRecord,
                          /*withArea=*/false);
  }
  // files.ra is opened once, for the area's number and for the walk.
  std::unique_ptr<File> areas = openHostFile(env, "files.ra");
  const uint16_t startArea =
      upperCased(session.commandLine.argument(1)) == "AREA"
          ? readAreaArgument(session.commandLine.argument(2))
          : lookUpArea(*areas, file.directory);
  mode.currentArea = startArea == 0 ? 1 : startArea;
  mode.modeWord = upperCased(file.nameExt);
  mode.allAreas = startArea == 0;
  const bool areaForm = mode.modeWord == "AREA";
  session.tally.areaRun = areaForm;
  const bool singleFile =
      upperCased(session.commandLine.argument(1)) != "AREA" && !mode.allAreas;
  const std::string upload = file.fullPath;
  const bool named = singleFile && !upload.empty() && !hasWildcard(upload);

  uint64_t areasSize = areas->size();
  uint64_t index = startArea == 0 ? 0 : startArea - 1u;
  FileAreaRecord record;
  areas->readRecord(index * FileAreaRecord::kSize, record.data(),
                    FileAreaRecord::kSize);

  if (singleFile) {
    // The area whose path is the upload's directory as a text (an empty path
    // counts only for an empty argument), or else the first whose directory
    // is the upload's directory itself.
    bool listed = record.areaPathEquals(file.directory) &&
                  (upload.empty() || !record.areaPath().empty());
    std::string where = uploadDirectoryOf(upload);
    FileIdentity directory = upload.empty()
                                 ? FileIdentity{}
                                 : env.identityOf(where.empty() ? "." : where);
    for (uint64_t i = 0; !listed && directory.valid &&
                         (i + 1) * FileAreaRecord::kSize <= areasSize;
         ++i) {
      FileAreaRecord candidate;
      areas->readRecord(i * FileAreaRecord::kSize, candidate.data(),
                        FileAreaRecord::kSize);
      std::string path = candidate.areaPath();
      if (path.empty() || env.identityOf(path) != directory) continue;
      listed = true;
      record = candidate;
      index = i;
      mode.currentArea = static_cast<uint16_t>(i + 1);
    }

    // An upload in a directory that no area lists is worked where it lies,
    // as area 0 and without an import, instead of under the last area, where
    // it does not lie.
    if (!listed) {
      std::string shown = !where.empty() && where[0] == '/' ? where
                          : file.directory.empty()
                              ? std::string("the directory")
                              : file.directory;
      env.writeConsole("PELLAX: no file area lists " + printable(shown) +
                       "; processing the upload where it lies, without import");
      mode.currentArea = 0;
      if (!upload.empty()) {
        // With "\" and the found name the directory gives the path the file
        // lies at ("" stands for the root of the current drive).
        FileAreaRecord unlisted;
        unlisted.setAreaPath(where == "\\" ? "" : where);
        mode.searchPattern = upload;
        workFiles(session,
                  listForWork(session, mode.searchPattern, where, named),
                  unlisted, /*listedArea=*/false);
      }
      areas->close();
      return endWalk(session);
    }
  }

  while (true) {
    std::string areaPath = record.areaPath();
    if (!areaPath.empty()) {
      mode.searchPattern =
          areaForm ? firstChars(areaPath + "\\*.*", kMaxPath) : upload;
      if (!workFiles(session,
                     listForWork(session, mode.searchPattern, areaPath,
                                 named && !areaForm),
                     record, /*listedArea=*/true)) {
        break;
      }
    }
    checkInterrupt();
    if (!mode.allAreas) break;
    ++index;
    if (index * FileAreaRecord::kSize >= areasSize) break;
    areas->readRecord(index * FileAreaRecord::kSize, record.data(),
                      FileAreaRecord::kSize);
    ++mode.currentArea;
  }
  areas->close();
  return endWalk(session);
}

void sayAreaRunSummary(Session& session, int exitCode) {
  if (!session.tally.areaRun) return;
  session.env.writeProgress("");
  session.env.writeConsole(summaryLine(session.tally, exitCode));
}

}  // namespace pellax
