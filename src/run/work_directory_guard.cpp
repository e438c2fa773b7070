#include "run/work_directory_guard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "comment/archive_comment.h"
#include "config/host_config.h"
#include "config/host_records.h"
#include "dos/dos_path.h"
#include "run/area_walk.h"
#include "run/guarded_paths.h"
#include "tools/command_tail.h"
#include "tools/scanner.h"

namespace pellax {

namespace {

// The most of files.ra the check reads: as many areas as the lookup counts.
constexpr size_t kMaxAreaRecords = 65535;
// The most of PELLAX.CFG and of a clamd configuration the check reads.
constexpr size_t kMaxTextBytes = 1024 * 1024;

// A directory the work directory must neither be nor hold, and how the
// console names it.
struct Guarded {
  std::string path;                   // "" for the current directory
  std::string name;                   // "the home directory C:\PELLAX (PELLAX)"
  bool alsoFromWorkDirectory = true;  // a relative path is read from there
                                      // too
};

// A file whose directory the work directory must neither be nor hold.
struct GuardedFile {
  std::string path;
  std::string name;  // "the activity log C:\LOGS\PELLAX.LOG (LOGFILE)"
};

// The files a run writes outside the work directory, which an emptying of
// their directory would delete and an upload's entry of the same name would
// replace. A setting that names a further such file adds a line here.
std::vector<GuardedFile> guardedFiles(const ProgramSettings& settings) {
  return {
      {settings.logFile, "the activity log " + settings.logFile + " (LOGFILE)"},
      {settings.reportFile, "the report " + settings.reportFile + " (REPORT)"},
  };
}

void addHostDirectories(Env& env, const HostGuardFiles& host,
                        std::string_view upload,
                        std::vector<Guarded>* guarded) {
  const std::optional<HostConfigRecord>& config = host.config;
  guarded->push_back({".", "the directory PELLAX was started in", false});
  std::string home = env.getVariable("PELLAX");
  if (!home.empty()) {
    guarded->push_back({home, "the home directory " + home + " (PELLAX)"});
  }
  std::string ra = env.getVariable("RA");
  if (!ra.empty()) {
    guarded->push_back({ra, "the host's directory " + ra + " (RA)"});
  }
  std::string base = config ? config->fileBaseDirectory() : "";
  if (!base.empty()) {
    guarded->push_back(
        {base, "the file base directory " + base + " (config.ra)"});
    // The database files lie one level down.
    for (const char* part : {"\\HDR", "\\IDX", "\\TXT"}) {
      guarded->push_back({base + part, "the file database directory " + base +
                                           part + " (config.ra)"});
    }
  }
  const std::vector<std::string>& areas = host.areas;
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::string& path = areas[i];
    if (path.empty()) continue;
    guarded->push_back({path, "the directory " + path + " of file area " +
                                  std::to_string(i + 1) + " (files.ra)"});
  }
  if (!upload.empty()) {
    std::string directory = uploadDirectoryOf(upload);
    guarded->push_back({directory.empty() ? "." : directory,
                        "the directory of the upload " + std::string(upload),
                        false});
  }
}

// The directory a program lies in. A bare name adds nothing: as a path it
// would lie in the work directory, where the emptying leaves nothing to
// start, and the interpreter looks a bare name up along PATH.
void addProgramDirectory(std::string_view program, const std::string& name,
                         std::vector<Guarded>* guarded) {
  std::string directory = uploadDirectoryOf(program);
  if (directory.empty()) return;
  guarded->push_back({directory, "the directory of " + name});
}

// The directory along PATH that holds the program the command interpreter
// starts for a bare name; "" when none does.
std::string directoryAlongPath(Env& env, std::string_view name) {
  std::string path = env.getVariable("PATH");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string directory = path.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory[0] != '/') continue;
    if (env.isExecutableFile(directory + "/" + std::string(name))) {
      return directory;
    }
  }
  return "";
}

void addCommentProgramDirectories(Env& env, std::string_view settingsPath,
                                  const ProgramSettings& settings,
                                  std::vector<Guarded>* guarded) {
  std::string interpreter = env.getVariable("COMSPEC");
  if (!interpreter.empty()) {
    addProgramDirectory(interpreter,
                        "the command interpreter " + interpreter + " (COMSPEC)",
                        guarded);
  }
  if (settings.commentLines == 0) return;
  std::optional<std::string> text =
      env.readFileQuietly(settingsPath, kMaxTextBytes);
  if (!text) return;
  LineReader lines(*text);
  for (const CommentLine& line : readCommentLines(lines)) {
    std::string program = commentProgramOf(line.command);
    std::string name =
        "the comment program " + program + " (COMMENT " + line.extension + ")";
    if (!uploadDirectoryOf(program).empty()) {
      addProgramDirectory(program, name, guarded);
    } else if (std::string found = directoryAlongPath(env, program);
               !found.empty()) {
      guarded->push_back({found, "the directory of " + name});
    }
  }
}

void addUnpackerDirectories(const std::optional<HostConfigRecord>& config,
                            std::vector<Guarded>* guarded) {
  if (!config) return;
  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    std::string command = config->unpackCommand(k);
    size_t blank = command.find(' ');
    if (blank == std::string::npos) continue;  // no program
    std::string program = command.substr(0, blank);
    addProgramDirectory(program,
                        "unpacker " + std::to_string(k) + " (" +
                            config->archiverExtension(k) + ") " + program +
                            " (config.ra)",
                        guarded);
  }
}

// The scanner's program, the clamd socket, and the signature databases:
// those its options name, else clamd's DatabaseDirectory (for clamdscan and
// clamd:), else ClamAV's default for a ClamAV scanner.
void addScannerDirectories(Env& env, const ProgramSettings& settings,
                           std::vector<Guarded>* guarded) {
  const std::string& program = settings.scannerProgram;
  if (program.empty()) return;
  std::optional<std::string> socket = clamdSocketOf(program);
  if (clamdServerListOf(program)) {
    // Servers on other machines: no file here to guard.
  } else if (socket) {
    addProgramDirectory(*socket, "the clamd socket " + *socket + " (SCANNER)",
                        guarded);
  } else {
    addProgramDirectory(
        program, "the scanner program " + program + " (SCANNER)", guarded);
  }
  size_t optionsAt =
      std::min(settings.scannerTail.size(), settings.workDir.size() + 5);
  std::vector<std::string> words =
      splitTail(std::string_view(settings.scannerTail).substr(optionsAt));
  std::vector<std::string> databases = databaseOptionsOf(words);
  for (const std::string& database : databases) {
    std::string name =
        "the scanner's signature database " + database + " (SCANNER)";
    if (env.directoryExists(database) ||
        env.directoryExists(
            seenFromWorkDirectory(settings.workDir, database))) {
      guarded->push_back({database, name});
    } else {
      std::string directory = uploadDirectoryOf(database);
      guarded->push_back({directory, "the directory of " + name});
    }
  }
  if (!databases.empty()) return;
  ClamAvProgram kind =
      socket ? ClamAvProgram::kClamdscan : clamAvProgramOf(program);
  if (kind == ClamAvProgram::kNone) return;
  if (kind == ClamAvProgram::kClamdscan) {
    std::string configuration = configFileOptionOf(words);
    if (configuration.empty()) configuration = kClamdDefaultConfiguration;
    std::optional<std::string> text =
        env.readFileQuietly(configuration, kMaxTextBytes);
    std::string directory =
        text ? clamdSettingOf(*text, "DatabaseDirectory") : "";
    if (!directory.empty()) {
      guarded->push_back({directory, "clamd's signature database directory " +
                                         directory + " (DatabaseDirectory of " +
                                         configuration + ")"});
      return;
    }
  }
  guarded->push_back({std::string(kClamAvDefaultDatabase),
                      "ClamAV's signature database directory " +
                          std::string(kClamAvDefaultDatabase)});
}

std::vector<Guarded> guardedDirectories(Env& env,
                                        const ProgramSettings& settings,
                                        std::string_view settingsPath,
                                        std::string_view upload,
                                        const HostGuardFiles& host) {
  std::vector<Guarded> guarded;
  addHostDirectories(env, host, upload, &guarded);
  for (const GuardedFile& file : guardedFiles(settings)) {
    if (file.path.empty()) continue;
    guarded.push_back(
        {uploadDirectoryOf(file.path), "the directory of " + file.name});
  }
  std::string own = env.programDirectory();
  if (!own.empty()) {
    guarded.push_back({own, "the directory of PELLAX's own programs " + own});
  }
  addScannerDirectories(env, settings, &guarded);
  addUnpackerDirectories(host.config, &guarded);
  addCommentProgramDirectories(env, settingsPath, settings, &guarded);
  return guarded;
}

}  // namespace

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

std::optional<HostConfigRecord> readHostConfigQuietly(Env& env) {
  std::optional<std::string> config = env.readFileQuietly(
      hostFilePath(env, "config.ra"), HostConfigRecord::kSize);
  if (!config || config->size() != HostConfigRecord::kSize) return std::nullopt;
  HostConfigRecord record;
  std::memcpy(record.data(), config->data(), HostConfigRecord::kSize);
  return record;
}

std::vector<std::string> areaDirectoriesOf(Env& env) {
  std::vector<std::string> paths;
  std::optional<std::string> areas = env.readFileQuietly(
      hostFilePath(env, "files.ra"), kMaxAreaRecords * FileAreaRecord::kSize);
  if (!areas) return paths;
  size_t count = areas->size() / FileAreaRecord::kSize;
  for (size_t i = 0; i < count; ++i) {
    FileAreaRecord record;
    std::memcpy(record.data(), areas->data() + i * FileAreaRecord::kSize,
                FileAreaRecord::kSize);
    paths.push_back(record.areaPath());
  }
  return paths;
}

HostGuardFiles readHostGuardFiles(Env& env) {
  HostGuardFiles host;
  host.config = readHostConfigQuietly(env);
  host.areas = areaDirectoriesOf(env);
  return host;
}

std::string workDirectoryRefusalText(const ProgramSettings& settings,
                                     std::string_view settingsPath,
                                     const Refusal& refusal) {
  std::string where = settings.workDirLine == 0
                          ? std::string(settingsPath)
                          : "line " + std::to_string(settings.workDirLine) +
                                " of " + std::string(settingsPath);
  return printable("WORKDIR " + settings.workDir + " (" + where + ") " +
                   refusal.what + "; " + refusal.fix);
}

void refuseWorkDirectory(const ProgramSettings& settings,
                         std::string_view settingsPath,
                         const Refusal& refusal) {
  throw RunEnd(kExitBadSettings,
               workDirectoryRefusalText(settings, settingsPath, refusal) +
                   "; nothing was done");
}

void refuseHostWorkDirectory(Env& env, const ProgramSettings& settings,
                             std::string_view settingsPath,
                             std::string_view upload,
                             const HostGuardFiles* host) {
  if (std::optional<Refusal> refusal =
          hostWorkDirectoryRefusal(env, settings, settingsPath, upload, host)) {
    refuseWorkDirectory(settings, settingsPath, *refusal);
  }
}

std::optional<Refusal> hostWorkDirectoryRefusal(Env& env,
                                                const ProgramSettings& settings,
                                                std::string_view settingsPath,
                                                std::string_view upload,
                                                const HostGuardFiles* host) {
  const std::string& workDir = settings.workDir;
  FileIdentity work = env.identityOf(workDir);
  if (!work.valid) return std::nullopt;
  for (int drive = 0; drive < 26; ++drive) {
    std::string root = std::string(1, static_cast<char>('A' + drive)) + ":\\";
    if (env.identityOf(root) == work) {
      return Refusal{"is the root of drive " + root.substr(0, 2)};
    }
  }
  if (env.identityOf("/") == work) return Refusal{"is the root directory /"};

  // Every path's chain in one go, so that the directories above several of
  // them are looked at once.
  const std::vector<Guarded> guarded =
      guardedDirectories(env, settings, settingsPath, upload,
                         host != nullptr ? *host : readHostGuardFiles(env));
  // Each path is looked up once however many settings name it (the
  // unpackers' and the scanner's directory are often one).
  std::vector<std::string> paths;
  std::map<std::string, size_t> pathIndex;
  std::vector<std::pair<size_t, const Guarded*>> checks;
  auto check = [&](std::string path, const Guarded& one) {
    auto [at, added] = pathIndex.emplace(path, paths.size());
    if (added) paths.push_back(std::move(path));
    checks.emplace_back(at->second, &one);
  };
  for (const Guarded& one : guarded) {
    check(one.path.empty() ? "." : one.path, one);
    if (one.alsoFromWorkDirectory) {
      // An absolute path reads the same from there: looked up once.
      std::string seen = seenFromWorkDirectory(workDir, one.path);
      if (seen != one.path) check(std::move(seen), one);
    }
  }
  std::vector<std::vector<FileIdentity>> chains = env.directoryChains(paths);
  for (const auto& [index, one] : checks) {
    const std::vector<FileIdentity>& chain = chains[index];
    auto hit = std::find(chain.begin(), chain.end(), work);
    if (hit == chain.end()) continue;
    return Refusal{(hit == chain.begin() ? "is " : "holds ") + one->name};
  }
  return std::nullopt;
}

}  // namespace pellax
