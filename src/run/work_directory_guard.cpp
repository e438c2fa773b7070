#include "run/work_directory_guard.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "config/host_config.h"
#include "config/host_records.h"
#include "platform/dos_path.h"
#include "platform/run_end.h"
#include "run/area_walk.h"

namespace pellax {

namespace {

// The most of files.ra the check reads: as many areas as the lookup counts.
constexpr size_t kMaxAreaRecords = 65535;

// A directory the work directory must neither be nor hold, and how the
// console names it.
struct Guarded {
  std::string path;
  std::string name;                   // "the home directory C:\PELLAX (PELLAX)"
  bool alsoFromWorkDirectory = true;  // a relative path is read from there
                                      // too
};

// path as it will read once the work directory is current: a relative path
// lies under it, and "\..." lies on its drive.
std::string seenFromWorkDirectory(std::string_view workDir,
                                  std::string_view path) {
  ParsedDosPath parsed = parseDosPath(path);
  if (parsed.base == DosPathBase::kRelative) {
    return path.empty() ? std::string(workDir)
                        : std::string(workDir) + "\\" + std::string(path);
  }
  ParsedDosPath work = parseDosPath(workDir);
  if (parsed.base == DosPathBase::kCurrentRoot &&
      work.base == DosPathBase::kDrive) {
    return std::string(workDir.substr(0, 2)) + std::string(path);
  }
  return std::string(path);
}

std::vector<Guarded> guardedDirectories(Env& env, std::string_view upload) {
  std::vector<Guarded> guarded;
  guarded.push_back({".", "the directory PELLAX was started in", false});
  std::string home = env.getVariable("PELLAX");
  if (!home.empty()) {
    guarded.push_back({home, "the home directory " + home + " (PELLAX)"});
  }
  std::string ra = env.getVariable("RA");
  if (!ra.empty()) {
    guarded.push_back({ra, "the host's directory " + ra + " (RA)"});
  }
  std::optional<std::string> config = env.readFileQuietly(
      hostFilePath(env, "config.ra"), HostConfigRecord::kSize);
  if (config && config->size() == HostConfigRecord::kSize) {
    HostConfigRecord record;
    std::memcpy(record.data(), config->data(), HostConfigRecord::kSize);
    std::string base = record.fileBaseDirectory();
    if (!base.empty()) {
      guarded.push_back(
          {base, "the file base directory " + base + " (config.ra)"});
      // The database files lie one level down.
      for (const char* part : {"\\HDR", "\\IDX", "\\TXT"}) {
        guarded.push_back({base + part, "the file database directory " + base +
                                            part + " (config.ra)"});
      }
    }
  }
  std::optional<std::string> areas = env.readFileQuietly(
      hostFilePath(env, "files.ra"), kMaxAreaRecords * FileAreaRecord::kSize);
  if (areas) {
    size_t count = areas->size() / FileAreaRecord::kSize;
    for (size_t i = 0; i < count; ++i) {
      FileAreaRecord record;
      std::memcpy(record.data(), areas->data() + i * FileAreaRecord::kSize,
                  FileAreaRecord::kSize);
      std::string path = record.areaPath();
      if (path.empty()) continue;
      guarded.push_back({path, "the directory " + path + " of file area " +
                                   std::to_string(i + 1) + " (files.ra)"});
    }
  }
  if (!upload.empty()) {
    std::string directory = uploadDirectoryOf(upload);
    guarded.push_back({directory.empty() ? "." : directory,
                       "the directory of the upload " + std::string(upload),
                       false});
  }
  return guarded;
}

}  // namespace

void refuseHostWorkDirectory(Env& env, const ProgramSettings& settings,
                             std::string_view settingsPath,
                             std::string_view upload) {
  const std::string& workDir = settings.workDir;
  FileIdentity work = env.identityOf(workDir);
  if (!work.valid) return;
  auto refuse = [&](const std::string& what) {
    std::string where = settings.workDirLine == 0
                            ? std::string(settingsPath)
                            : "line " + std::to_string(settings.workDirLine) +
                                  " of " + std::string(settingsPath);
    throw RunEnd(
        kExitBadSettings,
        printable("PELLAX: WORKDIR " + workDir + " (" + where + ") " + what +
                  "; PELLAX empties its work directory, so give "
                  "WORKDIR a directory of its own; nothing was done"));
  };

  for (int drive = 0; drive < 26; ++drive) {
    std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    if (env.identityOf(root) == work) {
      refuse("is the root of drive " + root.substr(0, 2));
    }
  }
  if (env.identityOf("/") == work) refuse("is the root directory /");

  // Every path's chain in one go, so that the directories above several of
  // them are looked at once.
  const std::vector<Guarded> guarded = guardedDirectories(env, upload);
  std::vector<std::string> paths;
  std::vector<const Guarded*> of;
  for (const Guarded& one : guarded) {
    paths.push_back(one.path);
    of.push_back(&one);
    if (one.alsoFromWorkDirectory) {
      // An absolute path reads the same from there: looked up once.
      std::string seen = seenFromWorkDirectory(workDir, one.path);
      if (seen != one.path) {
        paths.push_back(std::move(seen));
        of.push_back(&one);
      }
    }
  }
  std::vector<std::vector<FileIdentity>> chains = env.directoryChains(paths);
  for (size_t i = 0; i < chains.size(); ++i) {
    auto hit = std::find(chains[i].begin(), chains[i].end(), work);
    if (hit == chains[i].end()) continue;
    refuse((hit == chains[i].begin() ? "is " : "holds ") + of[i]->name);
  }
}

}  // namespace pellax
