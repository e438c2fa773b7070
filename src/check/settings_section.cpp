// The drives and PELLAX.CFG's keys, each read by the run's own parser, and
// the work directory and the log tried as a run uses them.
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_end.h"
#include "base/text.h"
#include "check/check_report.h"
#include "check/sections.h"
#include "config/archive_signature.h"
#include "config/work_dir_form.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "run/output_file_guard.h"
#include "run/parallel_walk.h"
#include "run/work_directory_guard.h"
#include "run/work_directory_use.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

// Reports the drive mappings and the settings of PELLAX.CFG, saying what was understood and noting
// a problem where a run would stop or go wrong. checkDrives stands alone; checkSettings loads the
// settings into the shared CheckState and then calls one check per setting or pair of settings.
// The WORKDIR check has to come first: it asks for the refusals from the starting directory, then
// changes into WORKDIR, so that the checks after it resolve paths from there. What it learns stays
// in inWorkDirectory and workDirectoryRefused, which decide whether later steps may look into the
// directory or write to it.
constexpr std::string_view kTryContent =
    "PELLAX setup check: a try of the work directory.\r\n";

// The variable that maps the drive letter, in the case that is set; "" when
// neither is.
std::string driveVariable(Env& env, char letter, std::string* value) {
  // The upper-case name is asked for first and wins when both are set. A variable set to nothing
  // counts as not set, so the lower-case one still gets its turn.
  std::string name = "PELLAX_DRIVE_";
  *value = env.getVariable(name + letter);
  if (!value->empty()) return name + letter;
  // Needs a letter from A to Z: 'C' - 'A' + 'a' gives 'c', so PELLAX_DRIVE_C is followed by
  // PELLAX_DRIVE_c. Callers with a letter of unknown case must raise it first.
  char lower = static_cast<char>(letter - 'A' + 'a');
  *value = env.getVariable(name + lower);
  return value->empty() ? "" : name + lower;
}

// The refusal a run makes before it enters the work directory, from where
// it starts; the check is started where the sysop is. True when refused.
bool workDirectoryRefused(CheckState& state) {
  std::optional<Refusal> refusal = hostWorkDirectoryRefusal(
      state.env(), state.settings, settingsFilePath(state.env()), "");
  if (!refusal) return false;
  state.say("    refused: a run empties its work directory");
  state.problem(workDirectoryRefusalText(
                    state.settings, settingsFilePath(state.env()), *refusal) +
                ": every run refuses to start (exit code " +
                std::to_string(kExitBadSettings) + ")");
  return true;
}

// The refusal an area run with JOBS makes of its workers' directories before
// it enters the work directory, as prepareWorkerDirectories makes it.
void workerDirectoriesRefused(CheckState& state) {
  // Covers both one file at a time and the negative number that stands for an unreadable JOBS,
  // which checkJobsSetting reports.
  if (state.settings.jobs <= 1) return;
  Env& env = state.env();
  // A copy, because the refusal functions take whole settings: only workDir is replaced for each
  // worker, and the shared settings keep the real WORKDIR.
  ProgramSettings worker = state.settings;
  // Made absolute while the check is still in its starting directory; the workers' directory names
  // are derived from this path.
  const std::string workDir = env.absolutePath(state.settings.workDir);
  // Numbers start at 2 because the first worker uses WORKDIR itself, which workDirectoryRefused
  // has already looked at. JOBS 3 therefore tests workers 2 and 3.
  for (int k = 2; k <= state.settings.jobs; ++k) {
    worker.workDir = workerDirectoryOf(workDir, k);
    std::optional<Refusal> refusal =
        hostWorkDirectoryRefusal(env, worker, settingsFilePath(env), "");
    // Asked only when the general refusal found nothing, so the more basic reason is the one
    // reported.
    if (!refusal) refusal = foreignWorkerDirectoryRefusal(env, worker, k);
    if (!refusal) continue;
    state.problem(
        "the work directory " + worker.workDir + " of worker " +
        std::to_string(k) + " (JOBS): " +
        workDirectoryRefusalText(worker, settingsFilePath(env), *refusal) +
        "; nothing was done: every area run refuses to start "
        "(exit code " +
        std::to_string(kExitBadSettings) + ")");
    // One refused directory already stops an area run, so the remaining workers are not looked at
    // and one problem is noted at most.
    return;
  }
}

// The refusal a run makes of its log and its report before it opens them,
// from where it starts, as refuseHostOutputFiles makes it.
void outputFilesRefused(CheckState& state) {
  Env& env = state.env();
  const std::string settingsPath = settingsFilePath(env);
  if (std::optional<OutputFileRefusal> refusal = hostOutputFileRefusal(
          env, state.settings, settingsPath, "", "", state.settings.jobs)) {
    state.problem(outputFileRefusalText(*refusal, settingsPath) +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
  }
}

// What a run finds in the work directory (current): taken before, empty, or
// a problem (files no run put there). Changes nothing.
void checkWorkDirectoryUse(CheckState& state) {
  Env& env = state.env();
  const std::string record = useRecordPath(env);
  state.attempt("reading WORKDIR", [&] {
    // Held until the end of this block, so the directory stays held while lookAtWorkDirectory
    // examines it.
    std::unique_ptr<HeldDirectory> held =
        env.holdCurrentDirectory(state.settings.workDir);
    WorkDirectoryUse use = lookAtWorkDirectory(env, *held);
    // The record counts before the contents: a directory that runs have taken may hold files
    // without that being a problem. Only an unrecorded one is judged by the entry found in it.
    if (use.recorded) {
      state.say("    taken by runs before (" + record + ")");
    } else if (use.entry.empty()) {
      state.say("    empty: the first run takes it and records it in " +
                record);
    } else {
      state.problem(printable(
          "WORKDIR " + state.settings.workDir + " holds " + use.entry +
          ", and no run has taken it (" + record +
          " does not name it): every run refuses to start (exit code " +
          std::to_string(kExitBadSettings) +
          "); point WORKDIR at an empty directory of its own"));
    }
  });
}

// What the workers of an area run find in their directories, as
// checkWorkDirectoryUse does for WORKDIR: a directory that holds files no
// run put there is a problem, as it is for WORKDIR. Looked at only for an
// absolute WORKDIR (the check is then back in WORKDIR); changes nothing.
void checkWorkerDirectoriesUse(CheckState& state) {
  Env& env = state.env();
  const std::string& workDir = state.settings.workDir;
  // Accepts \WORK, /WORK and C:\WORK. The loop below leaves WORKDIR and returns by this same name;
  // a relative WORK would be looked up from inside the worker's directory and not lead back. The
  // length test keeps the index within a one-character name.
  bool absolute = workDir.starts_with('\\') || workDir.starts_with('/') ||
                  (workDir.size() >= 2 && workDir[1] == ':');
  if (!absolute || !state.inWorkDirectory) return;
  const std::string record = useRecordPath(env);
  for (int k = 2; k <= state.settings.jobs; ++k) {
    std::string directory = workerDirectoryOf(workDir, k);
    // A worker directory that does not exist yet is no problem, since the run makes it.
    if (!env.directoryExists(directory)) continue;
    state.attempt("reading " + directory, [&] {
      WorkDirectoryUse use;
      // Stands before the try on purpose: if the change fails, the check has not left WORKDIR and
      // there is nothing to go back from.
      env.changeDirectory(directory);
      try {
        // Lives only inside the try block, so the hold is released before the check changes back
        // to WORKDIR, on success and on failure alike.
        std::unique_ptr<HeldDirectory> held =
            env.holdCurrentDirectory(directory);
        use = lookAtWorkDirectory(env, *held);
      } catch (...) {
        // The way back must come before the exception travels on; otherwise the later settings and
        // sections would resolve relative paths from a worker's directory.
        env.changeDirectory(workDir);
        throw;
      }
      env.changeDirectory(workDir);
      // Leaves only this lambda, and the loop goes on with the next worker. Unlike
      // workerDirectoriesRefused, this check can note a problem for several workers.
      if (use.recorded || use.entry.empty()) return;
      state.problem(printable(
          "the work directory " + directory + " of worker " +
          std::to_string(k) + " (JOBS) holds " + use.entry +
          ", and no run has taken it (" + record +
          " does not name it): every area run refuses to start (exit code " +
          std::to_string(kExitBadSettings) +
          "); empty it, or remove it for the run to make it"));
    });
  }
}

// A path in the work directory that nothing holds, for the write try.
std::string unusedPathIn(Env& env, std::string_view workDir) {
  std::string directory(workDir);
  // C:\WORK needs the separator and becomes C:\WORK\PXCHK0.TMP; a name that already ends in a
  // slash of either kind is used as it stands.
  if (!directory.ends_with('\\') && !directory.ends_with('/')) {
    directory += '\\';
  }
  // The numbers stop at 999 so that the longest name, PXCHK999.TMP, still has the eight characters
  // before the dot that a DOS name allows.
  for (int n = 0; n < 1000; ++n) {
    std::string path = directory + "PXCHK" + std::to_string(n) + ".TMP";
    // Asks for an identity and not for a plain file, so a directory or another kind of entry under
    // that name also counts as taken.
    if (!env.identityOf(path).valid) return path;
  }
  // Not tested for being free. The caller opens with kCreateNew, so an existing file of this name
  // makes the try fail and is not overwritten.
  return directory + "PXCHKNEW.TMP";
}

// What every upload needs of the work directory: a file made under a new
// name (never over anything there), written, closed and removed, with the
// rights of the user the check runs as.
void tryWorkDirectoryWrite(CheckState& state) {
  Env& env = state.env();
  std::string path = unusedPathIn(env, state.settings.workDir);
  // Tells a failed creation from a later failure. The cleanup below may delete the path only when
  // this check made the file.
  bool made = false;
  try {
    std::unique_ptr<File> file = env.openFile(path, OpenMode::kCreateNew);
    made = true;
    file->write(kTryContent.data(), kTryContent.size());
    file->close();
    // The removal belongs to the try: a directory that lets files be made but not deleted also
    // ends in the problem below.
    env.deleteFile(path);
    state.say("    a file was made, written and removed there, as a run does");
  } catch (const RunEnd& failure) {
    // An interrupt is no finding about the directory; it passes through section() up to
    // runSetupCheck, which ends the check with its exit code.
    if (failure.exitCode() == kExitInterrupted) throw;
    if (made && failure.exitCode() == kErrFileNotFound &&
        !env.identityOf(path).valid) {
      return;  // removed meanwhile by a run's emptying of its work directory
    }
    // A failed write, close or delete can leave the file behind. It is removed before the problem
    // is said, and only if it is still there.
    if (made && env.identityOf(path).valid) {
      state.attempt("removing " + state.mapped(path),
                    [&] { env.deleteFile(path); });
    }
    state.say("    a file cannot be made, written and removed there");
    state.problem("the work directory " + state.mapped(state.settings.workDir) +
                  ": " + reportText(failure) +
                  ": every upload would then fail with 120 (its unpacker "
                  "cannot write there); give the user that runs PELLAX the "
                  "right to write the work directory (make it its owner)");
  }
}

// A log that does not exist yet: made as a run makes it, then removed
// again while still empty (a run that wrote to it meanwhile keeps it).
void tryLogCreation(CheckState& state, const std::string& logFile) {
  Env& env = state.env();
  try {
    // kCreateNew does not open an existing file, so a log that appeared since checkLogFileSetting
    // looked is left untouched and handled in the catch below.
    env.openFile(logFile, OpenMode::kCreateNew)->close();
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    if (env.isPlainFile(logFile)) return;  // made by a run meanwhile
    // Empty for a bare file name such as PELLAX.LOG; the message then names the current directory
    // as ".".
    std::string directory = dosDirectoryOf(logFile);
    state.say("  LOGFILE " + state.mapped(logFile) +
              " missing, and a run cannot create it");
    state.problem("LOGFILE " + state.mapped(logFile) + " cannot be created: " +
                  reportText(failure) + ": every run ends with " +
                  std::to_string(failure.exitCode()) +
                  " before its first file; give the user that runs PELLAX "
                  "the right to write the directory " +
                  state.mapped(directory.empty() ? "." : directory) +
                  ", or create the log for it");
    return;
  }
  state.say("  LOGFILE " + state.mapped(logFile) +
            " missing, a run creates it");
  // Size and kind are asked anew after the close, because a run may have begun to use the log in
  // the meantime. Anything but an empty plain file stays.
  if (env.isPlainFile(logFile) && env.fileSize(logFile) == 0) {
    state.attempt("removing the log the check made",
                  [&] { env.deleteFile(logFile); });
  }
}

// An existing log: opened for appending as a run opens it, and closed with
// no byte written.
void tryLogAppend(CheckState& state, const std::string& logFile) {
  try {
    // Open and close both have to succeed before the line below claims that a run can append.
    state.env().openFile(logFile, OpenMode::kAppend)->close();
    state.say("  LOGFILE " + state.mapped(logFile) +
              " exists, a run appends to it");
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    state.say("  LOGFILE " + state.mapped(logFile) +
              " exists, but a run cannot append to it");
    state.problem("LOGFILE " + state.mapped(logFile) + ": " +
                  reportText(failure) + ": every run ends with " +
                  std::to_string(failure.exitCode()) +
                  " before its first file; give the user that runs PELLAX "
                  "the right to write it");
  }
}

}  // namespace

// Goes through the letters A to Z and says a line for each mapped one. A root that is missing
// gives a warning and not a problem, since the settings need not use that drive;
// checkWorkDirectorySetting raises the problem when WORKDIR does.
void checkDrives(CheckState& state) {
  Env& env = state.env();
  state.say("drives:");
  int count = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string value;
    std::string name = driveVariable(env, letter, &value);
    // Unmapped letters are passed over in silence; only when all 26 are unmapped does the count
    // below lead to a warning.
    if (name.empty()) continue;
    ++count;
    std::string root = std::string(1, letter) + ":\\";
    std::string native = env.nativePath(root);
    bool exists = env.directoryExists(root);
    // The native path appears in brackets only when it differs from the variable's text. With
    // PELLAX_DRIVE_C=/srv/dos mapped to exactly that path, the line reads "C:
    // PELLAX_DRIVE_C=/srv/dos exists".
    state.say("  " + root.substr(0, 2) + " " + name + "=" + value +
              (native != value ? " [" + native + "]" : "") +
              (exists ? " exists" : " missing"));
    if (!exists) state.warn("paths on " + root.substr(0, 2) + " name nothing");
  }
  if (count == 0) {
    state.say("  none: no PELLAX_DRIVE_<letter> is set");
    state.warn("a path with a drive letter (C:\\...) names no directory");
  }
  state.say("  \\ (the current drive's root) [" + env.nativePath("\\") + "]");
}

// Reads the file twice, once for the values a run uses and once for the text as written, and then
// checks setting by setting. If loading throws, the rest is skipped and section() turns the
// failure into a problem.
void checkSettings(CheckState& state) {
  Env& env = state.env();
  // Used only for the wording of the line; the path itself comes from settingsFilePath, as it does
  // for a run.
  std::string home = env.getVariable("PELLAX");
  std::string path = settingsFilePath(env);
  state.say("settings: " +
            (home.empty() ? std::string("PELLAX is not set, so ")
                          : "PELLAX=" + home + ", so ") +
            state.mapped(path));
  state.settings = loadProgramSettings(env);
  // Set only after the load has returned, so settings that could not be read are not marked as
  // read.
  state.settingsRead = true;
  {
    // The loaded settings hold converted values, in which an unreadable JOBS or TIMEOUT is just a
    // negative number. This second pass keeps the sysop's own words, so that the messages can
    // quote them.
    std::unique_ptr<File> file = env.openFile(path, OpenMode::kRead);
    LineReader lines(*file);
    std::string line;
    while (lines.next(&line)) {
      SettingsLine split = splitSettingsLine(line);
      if (!split.keyword.empty()) {
        // The value is copied into a string of its own because the next pass of the loop
        // overwrites the line it was split from.
        state.written.emplace_back(split.keyword, std::string(split.value));
      }
    }
    file->close();
  }
  // WORKDIR first, and into it as a run goes, so that the rest maps as there.
  checkWorkDirectorySetting(state);
  checkLogFileSetting(state);
  checkScannerSetting(state);
  checkScanUploadSetting(state);
  checkTimeoutSetting(state);
  checkScanErrorAndReportSettings(state);
  checkJobsSetting(state);
  checkUnopenedSetting(state);
  checkConfinement(state);
}

// Works from the form of the name to the directory itself, and each early return leaves the check
// outside WORKDIR. inWorkDirectory is then not set, and steps that depend on it, such as
// tryUnpacker, skip themselves.
void checkWorkDirectorySetting(CheckState& state) {
  Env& env = state.env();
  const std::string& workDir = state.settings.workDir;
  if (workDir.empty()) {
    state.say("  WORKDIR not set");
    state.problem(
        "PELLAX.CFG sets no WORKDIR: a run refuses to start (exit code " +
        std::to_string(kExitBadSettings) + ")");
    return;
  }
  // Looked up before the form is judged, because the WORKDIR line with "exists" or "missing" is
  // said in either case.
  bool exists = env.directoryExists(workDir);
  state.workNative = env.nativePath(workDir);
  state.say("  WORKDIR " + state.mapped(workDir) +
            (exists ? " exists" : " missing"));
  // Must come before the drive lookup below, which takes the first character of the name for its
  // drive letter.
  if (std::optional<WorkDirForm> form = workDirFormProblem(env, workDir)) {
    state.problem("WORKDIR " + workDir + " " + form->what +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + "); " + form->fix);
    return;
  }
  if (!exists) {
    // The form is right, so workDir begins with its drive letter.
    const char letter =
        static_cast<char>(std::toupper(static_cast<unsigned char>(workDir[0])));
    std::string root;
    // Only the returned name matters here. An unmapped drive and a missing directory on a mapped
    // one end a run with different exit codes, so they are told apart.
    if (driveVariable(env, letter, &root).empty()) {
      const std::string drive = std::string(1, letter) + ":";
      state.problem("WORKDIR " + workDir + " is on drive " + drive +
                    ", which is not mapped: every run ends with " +
                    std::to_string(kErrInvalidDrive) + " (set PELLAX_DRIVE_" +
                    letter + " to the Linux directory " + drive +
                    " stands for)");
      return;
    }
    state.problem("WORKDIR " + state.mapped(workDir) +
                  " does not exist: every run ends with " +
                  std::to_string(kErrPathNotFound) +
                  " (create it, for PELLAX alone)");
    return;
  }
  // Both refusal checks come before the change of directory, because a run makes them from where
  // it starts. The result is kept, as it decides on the output files, the look into the directory
  // and the write.
  state.workDirectoryRefused = workDirectoryRefused(state);
  workerDirectoriesRefused(state);
  // A run refuses its work directory first; the log and the report only
  // once the work directory stands.
  if (!state.workDirectoryRefused) outputFilesRefused(state);
  // Entered even when a run would refuse it, so that the remaining settings can still be checked
  // from the right place.
  state.inWorkDirectory =
      state.attempt("entering WORKDIR", [&] { env.changeDirectory(workDir); });
  // A refused directory is neither examined nor written to, since it may hold files that are not
  // PELLAX's own.
  if (state.inWorkDirectory && !state.workDirectoryRefused) {
    checkWorkDirectoryUse(state);
    tryWorkDirectoryWrite(state);
  }
}

// Sorts LOGFILE into not set, an existing plain file, something else under that name, or missing.
// A missing log is tried only when its directory exists. A relative name is looked up from WORKDIR
// if the check could enter it.
void checkLogFileSetting(CheckState& state) {
  Env& env = state.env();
  const std::string& logFile = state.settings.logFile;
  if (logFile.empty()) {
    state.say("  LOGFILE not set");
    state.problem(
        "PELLAX.CFG sets no LOGFILE: a run refuses to start (exit code " +
        std::to_string(kExitBadSettings) + ")");
  } else if (env.isPlainFile(logFile)) {
    tryLogAppend(state, logFile);
  } else if (env.identityOf(logFile).valid) {
    state.say("  LOGFILE " + state.mapped(logFile) + " is not a plain file");
    state.problem("LOGFILE " + state.mapped(logFile) +
                  " is not a plain file: a run cannot write its log there");
  } else {
    std::string directory = dosDirectoryOf(logFile);
    if (env.directoryExists(directory.empty() ? "." : directory)) {
      tryLogCreation(state, logFile);
      return;
    }
    state.say("  LOGFILE " + state.mapped(logFile) +
              " missing, and so is its directory");
    state.problem("the directory of LOGFILE " + state.mapped(logFile) +
                  " does not exist: every run ends with " +
                  std::to_string(kErrPathNotFound));
  }
}

// Says what the scanner will be given. The loaded scanUpload decides, and the written value is
// used only for the wording and the warning.
void checkScanUploadSetting(CheckState& state) {
  std::string value = state.writtenValue("SCANUPLOAD");
  std::string head = value.empty() ? std::string("  SCANUPLOAD not set")
                                   : "  SCANUPLOAD " + value;
  // Comes first because clamd gets the upload whatever SCANUPLOAD says; even NO makes no
  // difference there.
  if (isClamdScanner(state.settings.scannerProgram)) {
    state.say(head +
              ": clamd is given the upload itself too, whatever it says");
  } else if (!state.settings.scanUpload) {
    state.say(head +
              ": the scanner is given the work directory alone, not the "
              "upload itself");
  } else {
    state.say(head +
              ": the scanner is given the upload itself too, after the work "
              "directory");
    // Reached only when the setting counts as on. "yes" passes because case is ignored and an
    // unset value is left out, while a value such as MAYBE is warned about.
    if (!value.empty() && upperCased(value) != "YES") {
      state.warn("only NO turns this off; " + value + " reads as YES");
    }
  }
}

// A negative jobs value marks text that is no number in range, so the message quotes the written
// value. Values above 1 also lead to a look at the workers' directories.
void checkJobsSetting(CheckState& state) {
  const ProgramSettings& settings = state.settings;
  std::string value = state.writtenValue("JOBS");
  if (settings.jobs < 0) {
    state.say("  JOBS " + value + ": not a number of files from 1 to " +
              std::to_string(kMaxSettingsJobs));
    state.problem("JOBS " + value + " is not a number of files from 1 to " +
                  std::to_string(kMaxSettingsJobs) +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
  } else if (settings.jobs > 1) {
    state.say("  JOBS " + std::to_string(settings.jobs) +
              ": an area run works up to " + std::to_string(settings.jobs) +
              " files at once, in WORKDIR and the directories beside it up "
              "to " +
              workerDirectoryOf(settings.workDir, settings.jobs));
    // Relies on checkWorkDirectorySetting having run before, since it does nothing unless WORKDIR
    // was entered.
    checkWorkerDirectoriesUse(state);
  } else {
    state.say("  JOBS " + (value.empty() ? std::string("not set") : value) +
              ": an area run works one file at a time");
  }
}

// A refused type is reported before the list is looked at, because one unknown name stops a run
// even if others in the list are known.
void checkUnopenedSetting(CheckState& state) {
  const ProgramSettings& settings = state.settings;
  std::string value = state.writtenValue("UNOPENED");
  if (!settings.unopenedRefused.empty()) {
    std::string why = settings.unopenedRefused +
                      " is no container type PELLAX knows (" +
                      archiveTypeList() + ")";
    state.say("  UNOPENED " + value + ": " + why);
    state.problem("UNOPENED " + value + ": " + why +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
  } else if (settings.unopenedTypes.empty()) {
    state.say(
        "  UNOPENED not set: a file whose first bytes show a container that "
        "no archiver entry opens fails as damaged (120)");
  } else {
    std::string types;
    for (const std::string& type : settings.unopenedTypes) {
      // The space goes before each type but the first, so two types come out as "A B" with none
      // left at either end.
      types += (types.empty() ? "" : " ") + type;
    }
    state.say("  UNOPENED " + types +
              ": such a container that no archiver entry opens is judged by "
              "the scanner as a file");
  }
}

// Reports the limit and also puts it into effect for the programs this check starts later, so it
// has to run before the scanner and unpacker tries.
void checkTimeoutSetting(CheckState& state) {
  std::string value = state.writtenValue("TIMEOUT");
  int seconds = state.settings.timeoutSeconds;
  if (seconds < 0) {
    state.say("  TIMEOUT " + value + ": not a whole number of seconds");
    state.problem("TIMEOUT " + value +
                  " is not a whole number of seconds, at most " +
                  std::to_string(kMaxTimeoutSeconds) +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
    // Returns before the limit is set, so a negative number does not reach setProgramTimeout.
    return;
  }
  // The tries below are held to it as a run's programs are.
  state.env().setProgramTimeout(seconds);
  if (seconds == 0) {
    state.say((value.empty() ? std::string("  TIMEOUT not set")
                             : "  TIMEOUT " + value) +
              ": programs run without a time limit");
  } else {
    state.say("  TIMEOUT " + std::to_string(seconds) +
              ": an unpacker, scanner or comment program still running after " +
              std::to_string(seconds) +
              (seconds == 1 ? " second" : " seconds") +
              " is ended, and judged by the signal's exit code word");
  }
}

}  // namespace pellax
