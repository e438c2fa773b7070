/*
 * Keeps the log and the report from overwriting the host's files or landing in directories that
 * the host or the run itself uses. The guarded files and directories are looked up once, each by
 * file identity and by mapped path with case ignored, and a match on either is enough, so a second
 * spelling of a path can still be caught. The two output files are then checked in turn against
 * that list and against each other. The first refusal found is either returned to the caller or
 * turned into the text that ends the run.
 */
#include "run/output_file_guard.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/run_end.h"
#include "base/text.h"
#include "config/host_config.h"
#include "config/host_records.h"
#include "dos/dos_path.h"
#include "filebase/description_import.h"
#include "run/area_walk.h"
#include "run/parallel_walk.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"

namespace pellax {

namespace {

// A path as the comparisons take it: absolute, mapped, case ignored; ""
// for a path on an unmapped drive, which is never compared.
std::string nativeKey(Env& env, std::string_view path) {
  return upperCased(env.nativePath(env.absolutePath(path)));
}

// A file or directory an output file must not be or lie in, looked up once.
struct Guarded {
  std::string path;
  std::string name;  // "the host's file config.ra (RA)"
  FileIdentity identity;
  std::string key;  // nativeKey of the path
};

// Takes both forms of the path that the comparisons use. Either may be missing: the identity can
// be invalid and the key is empty on an unmapped drive, so every comparison tests for that before
// it trusts a match.
Guarded guarded(Env& env, std::string path, std::string name) {
  Guarded one{std::move(path), std::move(name), {}, {}};
  if (env.absolutePath(one.path) == one.path) {
    // An absolute path: its identity and its key from the same look.
    MappedIdentity mapped = env.mappedIdentityOf(one.path);
    one.identity = mapped.identity;
    one.key = upperCased(mapped.nativePath);
  } else {
    // A relative path has no key from the identity lookup; nativeKey makes the path absolute
    // first.
    one.identity = env.identityOf(one.path);
    one.key = nativeKey(env, one.path);
  }
  return one;
}

// A database directory of the file base and the extension of its files.
struct DatabaseDirectory {
  Guarded directory;
  std::string extension;  // "HDR"
};

// True for "FDB" and a number, then "." and the extension (case ignored).
bool isDatabaseFileName(std::string_view name, std::string_view extension) {
  // The name is upper-cased here but the extension is not, so callers must pass the extension in
  // upper case.
  std::string upper = upperCased(name);
  if (!upper.starts_with("FDB")) return false;
  size_t dot = upper.find('.');
  // At least one digit is required: "FDB.HDR" has its dot at 3 and fails, while "fdb12.hdr" has it
  // at 5 and the loop checks the digits at 3 and 4.
  if (dot == std::string::npos || dot == 3) return false;
  for (size_t i = 3; i < dot; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(upper[i]))) return false;
  }
  // Everything after the first dot must match, so "FDB1.HDR.BAK" compares "HDR.BAK" with "HDR" and
  // is not a database file.
  return upper.substr(dot + 1) == extension;
}

// Holds what an output file must not touch, in four lists because each is matched differently:
// files_ by the file itself, database_ by directory and file name, areas_ by the directory
// directly holding the file, and work_ by any directory above it. It keeps references to the Env
// and the settings, which must outlive it.
class OutputGuard {
 public:
  OutputGuard(Env& env, const ProgramSettings& settings,
              std::string_view settingsPath, std::string_view upload, int jobs,
              const HostGuardFiles& host)
      : env_(env), settings_(settings) {
    files_.push_back(guarded(env, hostFilePath(env, "config.ra"),
                             "the host's file config.ra (RA)"));
    files_.push_back(guarded(env, hostFilePath(env, "files.ra"),
                             "the host's file files.ra (RA)"));
    files_.push_back(guarded(env, std::string(settingsPath),
                             "PELLAX's settings " + std::string(settingsPath)));
    const std::string record = useRecordPath(env);
    files_.push_back(guarded(
        env, record, "PELLAX's record of its work directories " + record));
    if (!upload.empty()) {
      files_.push_back(guarded(env, std::string(upload),
                               "the upload " + std::string(upload)));
    }
    const std::optional<HostConfigRecord>& config = host.config;
    // Without a host configuration the base is empty and no database directory is guarded; the
    // other lists are filled all the same.
    std::string base = config ? config->fileBaseDirectory() : "";
    if (!base.empty()) {
      for (const char* part : {"HDR", "IDX", "TXT"}) {
        std::string path = base + "\\" + part;
        database_.push_back({guarded(env, path, path), part});
      }
    }
    const std::vector<std::string>& areas = host.areas;
    for (size_t i = 0; i < areas.size(); ++i) {
      // An area without a directory is skipped but still counts, so the number in the message
      // stays the area's position in the list, from 1.
      if (areas[i].empty()) continue;
      areas_.push_back(guarded(env, areas[i],
                               "the directory " + areas[i] + " of file area " +
                                   std::to_string(i + 1) + " (files.ra)"));
    }
    work_.push_back(guarded(env, settings.workDir,
                            "the work directory " + settings.workDir));
    const std::string workDir = env.absolutePath(settings.workDir);
    // Worker directories are numbered from 2, beside the settings' own work directory added above:
    // with jobs 3, those of workers 2 and 3 are added, and with jobs 1 none.
    for (int k = 2; k <= jobs; ++k) {
      std::string directory = workerDirectoryOf(workDir, k);
      work_.push_back(guarded(env, directory,
                              "the work directory " + directory +
                                  " of JOBS worker " + std::to_string(k)));
    }
  }

  // The refusal of file, nullopt when none; other: the run's other output
  // file, which it must not be.
  std::optional<OutputFileRefusal> check(const OutputFile& file,
                                         const OutputFile* other) {
    // An empty path or "-" is not checked, and whatItIs skips the other output file on the same
    // terms.
    if (file.path.empty() || file.path == "-") return std::nullopt;
    const std::string path =
        seenFromWorkDirectory(settings_.workDir, file.path);
    std::optional<std::string> what = whatItIs(path, other);
    if (!what) return std::nullopt;
    return OutputFileRefusal{file, env_.nativePath(path), std::move(*what)};
  }

 private:
  // What the output file at path is that it must not be; nullopt when it
  // is none of these.
  std::optional<std::string> whatItIs(const std::string& path,
                                      const OutputFile* other) {
    // An absolute path's entry and key from the same look.
    const bool absolute = env_.absolutePath(path) == path;
    // Filled only for an absolute path; for a relative one the key below comes from nativeKey
    // instead.
    std::string native;
    const EntryFacts entry =
        absolute ? env_.mappedEntryOf(path, &native) : env_.entryOf(path);
    // Anything else but a regular file (a FIFO, a directory) the open
    // refuses, with the line that names it.
    if (entry.kind == EntryFacts::Kind::kLink) {
      // This comes before the comparisons, so a link is refused wherever it points.
      return "is a symbolic link, which a run never writes through";
    }
    const FileIdentity identity = entry.identity;
    const std::string key =
        absolute ? upperCased(native) : nativeKey(env_, path);
    // The key still finds a match when the file has no valid identity, and the identity finds one
    // when the paths are spelled differently.
    auto is = [&](const Guarded& one) {
      return (identity.valid && one.identity == identity) ||
             (!key.empty() && one.key == key);
    };
    for (const Guarded& one : files_) {
      if (is(one)) return "is " + one.name;
    }
    if (other != nullptr && !other->path.empty() && other->path != "-") {
      // Both output paths go through seenFromWorkDirectory before they are compared, so that they
      // are resolved from the same place.
      std::string otherPath =
          seenFromWorkDirectory(settings_.workDir, other->path);
      if (is(guarded(env_, otherPath, ""))) {
        return "is also " + other->key + " " + other->path;
      }
    }
    if (std::optional<std::string> where = whereItLies(path)) return where;
    // Tested last, so that a file recognized above is refused with the more exact reason. The link
    // count cannot tell where the other names are, so more than one is enough to refuse.
    if (entry.kind == EntryFacts::Kind::kRegular && entry.names > 1) {
      return "has " + std::to_string(entry.names) +
             " names (hard links), so it may be a file of the host's or of a "
             "work directory by another name";
    }
    return std::nullopt;
  }

  // What the directory of the file at path is or lies in that it must not;
  // nullopt for none.
  std::optional<std::string> whereItLies(const std::string& path) {
    std::string directory = uploadDirectoryOf(path);
    // A bare file name has no directory part and stands for the current directory.
    if (directory.empty()) directory = ".";
    const std::vector<FileIdentity> chain = env_.directoryChain(directory);
    // The chain's first element is taken as the directory itself; the database and area checks use
    // that one alone, the work directories the whole chain.
    const FileIdentity here = chain.empty() ? FileIdentity{} : chain.front();
    const std::string key = nativeKey(env_, directory);
    auto isHere = [&](const Guarded& one) {
      return (here.valid && one.identity == here) ||
             (!key.empty() && one.key == key);
    };
    const std::string name(lastDosComponent(path));
    // Only names of the database's own form are refused here, so another file in the same
    // directory passes this check.
    for (const DatabaseDirectory& database : database_) {
      if (isHere(database.directory) &&
          isDatabaseFileName(name, database.extension)) {
        return "is a file of the host's file database in " +
               database.directory.path + " (config.ra)";
      }
    }
    // Only the area's own directory counts; a file in a subdirectory of it is not refused by this
    // check.
    for (const Guarded& area : areas_) {
      if (isHere(area)) return "lies in " + area.name;
    }
    for (const Guarded& work : work_) {
      // Unlike an area, a work directory is guarded at any depth. The "/" added to its key keeps a
      // sibling out: "/WORK" matches "/WORK/A" but not "/WORK2".
      bool within =
          (work.identity.valid && std::find(chain.begin(), chain.end(),
                                            work.identity) != chain.end()) ||
          (!work.key.empty() &&
           (key == work.key || key.starts_with(work.key + "/")));
      if (within) {
        return "lies in " + work.name +
               ", which PELLAX empties and its programs write";
      }
    }
    return std::nullopt;
  }

  Env& env_;
  const ProgramSettings& settings_;
  std::vector<Guarded> files_;
  std::vector<DatabaseDirectory> database_;
  std::vector<Guarded> areas_;
  std::vector<Guarded> work_;
};

}  // namespace

std::vector<OutputFile> outputFilesOf(const ProgramSettings& settings,
                                      std::string_view reportOption) {
  std::vector<OutputFile> files = {
      {"LOGFILE", settings.logFile, settings.logFileLine}};
  if (!reportOption.empty()) {
    files.push_back({"--report", std::string(reportOption), 0});
  } else {
    files.push_back({"REPORT", settings.reportFile, settings.reportFileLine});
  }
  return files;
}

std::optional<OutputFileRefusal> hostOutputFileRefusal(
    Env& env, const ProgramSettings& settings, std::string_view settingsPath,
    std::string_view upload, std::string_view reportOption, int jobs,
    const HostGuardFiles* host) {
  const std::vector<OutputFile> files = outputFilesOf(settings, reportOption);
  // The larger of the two job counts is used, so with jobs 1 and a setting of 4 the directories of
  // workers 2 to 4 are guarded too. The host's files are read here only when the caller has not
  // passed them.
  OutputGuard guard(env, settings, settingsPath, upload,
                    std::max(jobs, settings.jobs),
                    host != nullptr ? *host : readHostGuardFiles(env));
  // The log is checked first, so when both settings name one file the refusal is about LOGFILE,
  // and a second problem with the report shows only once the log's is settled.
  if (std::optional<OutputFileRefusal> refusal =
          guard.check(files[0], &files[1])) {
    return refusal;
  }
  return guard.check(files[1], &files[0]);
}

std::string outputFileRefusalText(const OutputFileRefusal& refusal,
                                  std::string_view settingsPath) {
  const OutputFile& file = refusal.file;
  const std::string where = file.line == 0
                                ? std::string()
                                : " (line " + std::to_string(file.line) +
                                      " of " + std::string(settingsPath) + ")";
  return printable(file.key + " " + file.path + where + " [" +
                   refusal.nativePath + "] " + refusal.what + "; give " +
                   file.key +
                   " a file of its own, outside the host's files, the file "
                   "areas and the work directories");
}

void refuseHostOutputFiles(Env& env, const ProgramSettings& settings,
                           std::string_view settingsPath,
                           std::string_view upload,
                           std::string_view reportOption, int jobs,
                           const HostGuardFiles* host) {
  if (std::optional<OutputFileRefusal> refusal = hostOutputFileRefusal(
          env, settings, settingsPath, upload, reportOption, jobs, host)) {
    // The text says that nothing was done, so this must be called before the run changes anything.
    throw RunEnd(
        kExitBadSettings,
        outputFileRefusalText(*refusal, settingsPath) + "; nothing was done");
  }
}

}  // namespace pellax
