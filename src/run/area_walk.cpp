#include "run/area_walk.h"

#include <memory>

#include "config/host_config.h"
#include "config/host_records.h"
#include "config/text.h"
#include "platform/run_end.h"
#include "run/process_file.h"

namespace pellax {

namespace {

constexpr size_t kNameKept = 8;
constexpr size_t kExtensionKept = 4;  // the dot and three characters
constexpr size_t kDirectoryKept = 67;

// Name part (at most 8) and extension part (dot and at most 3) of the last
// component of path, upper-cased.
std::string dosNameOf(std::string_view path) {
  size_t sep = path.find_last_of("\\:");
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

// The directory part of path (up to and including the last "\" or ":", at
// most 67 characters) without its last character; "" when there is none.
std::string directoryPartOf(std::string_view path) {
  size_t sep = path.find_last_of("\\:");
  if (sep == std::string_view::npos) return "";
  std::string_view part = path.substr(0, sep + 1).substr(0, kDirectoryKept);
  return std::string(part.substr(0, part.size() - 1));
}

}  // namespace

void splitFirstArgument(Session& session) {
  CurrentFile& file = session.currentFile;
  file.fullPath = firstChars(session.commandLine.argument(1), kMaxPath);
  file.nameExt = dosNameOf(file.fullPath);
  file.directory = upperCased(directoryPartOf(file.fullPath));
}

bool hasSwitch(const CommandLine& commandLine, std::string_view word) {
  for (size_t i = 2; i <= commandLine.count(); ++i) {
    if (upperCased(commandLine.argument(i)) == word) return true;
  }
  return false;
}

void walkAreas(Session& session) {
  Env& env = session.env;
  CurrentFile& file = session.currentFile;
  RunMode& mode = session.runMode;

  splitFirstArgument(session);
  std::string extension = extensionOf(file.nameExt);
  uint16_t startArea;
  {
    auto host = std::make_unique<HostConfiguration>();
    loadHostConfiguration(env, session.commandLine, extension, file.nameExt,
                          file.directory, host.get());
    startArea = host->areaNumber;
  }
  mode.currentArea = startArea == 0 ? 1 : startArea;
  mode.modeWord = upperCased(file.nameExt);
  mode.allAreas = startArea == 0;
  const bool areaForm = mode.modeWord == "AREA";
  const bool singleFile =
      upperCased(session.commandLine.argument(1)) != "AREA" && !mode.allAreas;

  std::unique_ptr<File> areas =
      env.openFile(hostFilePath(env, "files.ra"), OpenMode::kReadWrite);
  uint64_t areasSize = areas->size();
  uint64_t index = startArea == 0 ? 0 : startArea - 1u;
  FileAreaRecord record;
  areas->readRecord(index * FileAreaRecord::kSize, record.data(),
                    FileAreaRecord::kSize);

  // An upload in a directory that no area lists is worked where it lies,
  // as area 0 and without an import, instead of under the last area, where
  // it does not lie.
  if (singleFile && !record.areaPathEquals(file.directory)) {
    // The upload's own directory, uncut: with "\" and the found name it gives
    // the path the file lies at ("C:" and "" stand for the roots of C: and of
    // the current drive).
    size_t sep = file.fullPath.find_last_of("\\:");
    std::string where =
        sep == std::string::npos ? "" : file.fullPath.substr(0, sep);
    if (sep != std::string::npos && file.fullPath[sep] == ':') where += ':';
    env.writeConsole("PELLAX: no file area lists " +
                     (file.directory.empty() ? std::string("the directory")
                                             : file.directory) +
                     "; processing the upload where it lies, without import");
    mode.currentArea = 0;
    if (sep != std::string::npos) {
      FileAreaRecord unlisted;
      unlisted.setAreaPath(where);
      mode.searchPattern = file.fullPath;
      for (const std::string& name : env.listFiles(mode.searchPattern)) {
        processFile(session, name, unlisted, /*listedArea=*/false);
      }
    }
    areas->close();
    endRun(kExitNormal);
  }

  while (true) {
    std::string areaPath = record.areaPath();
    if (!areaPath.empty()) {
      mode.searchPattern =
          firstChars(areaForm ? areaPath + "\\*.*" : file.fullPath, kMaxPath);
      for (const std::string& name : env.listFiles(mode.searchPattern)) {
        processFile(session, name, record, /*listedArea=*/true);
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
  endRun(kExitNormal);
}

}  // namespace pellax
