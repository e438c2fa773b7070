/*
 * Reports what a run would read (drive variables, PELLAX.CFG, COMMENT lines, config.ra, files.ra),
 * then starts the configured scanner and ZIP unpacker on made-up files in a scratch directory. One
 * SetupCheck object carries the state from section to section: the settings section fills the
 * settings and enters WORKDIR, the host section fills the host record, and later sections skip
 * themselves when the flags for these are unset, so the order of the sections matters. Console
 * lines and warnings go out as the check proceeds, while problems are gathered and printed at the
 * end. Problems turn the exit code into kExitBadSettings; warnings are merely counted. A RunEnd
 * inside a section becomes a problem and the next section runs, except for an interrupt, which
 * ends the check.
 */
#include "run/setup_check.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "config/archiver.h"
#include "config/command_line.h"
#include "config/host_config.h"
#include "config/settings.h"
#include "config/text.h"
#include "filebase/description_import.h"
#include "platform/dos_error.h"
#include "platform/run_end.h"
#include "run/parallel_walk.h"
#include "run/stored_zip.h"
#include "run/work_directory_guard.h"
#include "tools/command_tail.h"
#include "tools/run_program.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

// The EICAR test file, each byte XORed with kEicarKey, so that the program's
// own bytes never hold the test file and no scanner flags PELLAX itself.
constexpr unsigned char kEicarKey = 0x5A;
constexpr std::array<unsigned char, 68> kEicarMasked = {
    0x02, 0x6F, 0x15, 0x7B, 0x0A, 0x7F, 0x1A, 0x1B, 0x0A, 0x01, 0x6E, 0x06,
    0x0A, 0x00, 0x02, 0x6F, 0x6E, 0x72, 0x0A, 0x04, 0x73, 0x6D, 0x19, 0x19,
    0x73, 0x6D, 0x27, 0x7E, 0x1F, 0x13, 0x19, 0x1B, 0x08, 0x77, 0x09, 0x0E,
    0x1B, 0x14, 0x1E, 0x1B, 0x08, 0x1E, 0x77, 0x1B, 0x14, 0x0E, 0x13, 0x0C,
    0x13, 0x08, 0x0F, 0x09, 0x77, 0x0E, 0x1F, 0x09, 0x0E, 0x77, 0x1C, 0x13,
    0x16, 0x1F, 0x7B, 0x7E, 0x12, 0x71, 0x12, 0x70};

using Kind = CheckFinding::Kind;

// Stands for an upload when a command is built just to learn its program or to show what it
// becomes; nothing in the check opens a file of this name.
constexpr std::string_view kSampleUpload = "C:\\UP\\NEW.ZIP";
// testUnpacker looks for exactly this name directly in the unpack directory, so an unpacker that
// changes its case or adds a directory counts as not having delivered it.
constexpr std::string_view kCheckMember = "CHECK.TXT";
// Compared byte for byte after unpacking. The CR LF at the end lets an unpacker that converts line
// ends show up as one that changes content.
constexpr std::string_view kCheckContent =
    "PELLAX setup check: this file came out of a ZIP that PELLAX made.\r\n";
// Also a marker: scanOnce takes a try that must be flagged, and whose work file has this content,
// for the one where the upload itself is the test file. A new try with this content in both places
// and mustFlag set would get the wrong problem text.
constexpr std::string_view kHarmlessContent =
    "PELLAX setup check: a harmless text file.\r\n";

bool isLowerCaseLetter(char c) { return c >= 'a' && c <= 'z'; }

// Why an extension field can never equal what extensionOf gives (upper case,
// no dot, at most three characters); "" when it can.
std::string_view whyExtensionNeverMatches(std::string_view extension) {
  // The first reason that applies is the one given: "zip" gives lower case, "JPEG" the length, and
  // "tar.gz" lower case although it is too long and holds a dot as well. An empty extension passes
  // every test and gives "", because files without an extension can match it.
  for (char c : extension) {
    if (isLowerCaseLetter(c)) return "has lower case";
  }
  if (extension.size() > 3) return "is longer than three characters";
  if (extension.find('.') != std::string_view::npos) return "holds a dot";
  if (extension.find(' ') != std::string_view::npos) return "holds a blank";
  return "";
}

// A text for a console line: "" shows as "", anything else as it is.
std::string shown(std::string_view text) {
  return text.empty() ? std::string("\"\"") : std::string(text);
}

// A fatal report without its "PELLAX: " lead, for a problem line.
std::string reportText(const RunEnd& failure) {
  std::string_view report = failure.report();
  if (report.starts_with("PELLAX: ")) report.remove_prefix(8);
  // A RunEnd may carry no text; its exit code then stands in, so that the problem line is not left
  // blank after the section's name.
  if (report.empty()) {
    return "ended with code " + std::to_string(failure.exitCode());
  }
  return std::string(report);
}

// Where a program path is not found: programs are never looked up along
// PATH, so a bare name is looked for in the work directory.
std::string notFoundHint(std::string_view program) {
  // A "/", "\" or ":" marks a path: "unzip" gets the hint with /usr/bin/unzip, while
  // "C:\BIN\UNZIP.EXE" and "./unzip" get none.
  if (program.find_first_of("/\\:") == std::string_view::npos) {
    return " (programs are not looked up along PATH: give the full path, such "
           "as /usr/bin/" +
           std::string(program) + ")";
  }
  return "";
}

// The directory part of a DOS path: up to the last "\" or "/" (the root
// itself for "C:\X" or "\X"), "C:" for "C:X", "" (the current directory)
// for a bare name.
std::string directoryPartOf(std::string_view path) {
  // Traced for "C:\LOGS\PELLAX.LOG": the last separator is at 7, so the first 7 characters,
  // "C:\LOGS", are kept.
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string_view::npos) {
    return path.size() >= 2 && path[1] == ':' ? std::string(path.substr(0, 2))
                                              : "";
  }
  // For a file in the root the separator stays: "C:\X" has it at 2 after a colon and gives "C:\".
  // Without it the result would be "C:", which names the drive's current directory and not its
  // root.
  bool root = sep == 0 || (sep == 2 && path[1] == ':');
  return std::string(path.substr(0, root ? sep + 1 : sep));
}

}  // namespace

// XOR with the same key a second time gives each byte back. The plain test file thus exists in
// memory alone until scanOnce writes it into the scratch directory.
std::string eicarTestFile() {
  std::string bytes;
  for (unsigned char masked : kEicarMasked) {
    bytes.push_back(static_cast<char>(masked ^ kEicarKey));
  }
  return bytes;
}

// Judges entry k, counted from 1, from the record's text alone: it looks at no file and starts
// nothing. Whether a kProblem finding really counts is left to checkHost, which turns it into a
// warning when no upload can reach the entry.
std::vector<CheckFinding> archiverEntryFindings(const HostConfigRecord& record,
                                                int k) {
  std::vector<CheckFinding> findings;
  std::string extension = record.archiverExtension(k);
  std::string command = record.unpackCommand(k);
  // A wholly empty entry has nothing to judge by itself, but it still takes part below as an
  // earlier entry that can win over a later one without an extension.
  if (extension.empty() && command.empty()) return findings;

  // The first blank ends the program, and it stays at the head of the tail. The @ is therefore
  // sought in the tail alone: one inside the program's name does not count as the archive's place.
  size_t blank = command.find(' ');
  std::string_view tail = blank == std::string::npos
                              ? std::string_view()
                              : std::string_view(command).substr(blank);
  size_t at = tail.find('@');
  if (at != std::string_view::npos) {
    std::string_view after = tail.substr(at + 1);
    // The @ and one character after it are replaced. "x @" and "x @  -o" come out well, the second
    // because one of its two blanks survives. "x @ -o" loses its single blank, and the name runs
    // straight into the option: C:\UP\NEW.ZIP-o. A lone blank at the very end may be lost without
    // harm.
    if (!after.empty() && !after.starts_with("  ") && after != " ") {
      UnpackCommand built = buildUnpackCommand(command, kSampleUpload);
      findings.push_back(
          {Kind::kProblem,
           "the @ is neither last nor followed by two blanks: the @ and the "
           "character after it give way to the archive's name, so " +
               std::string(kSampleUpload) + " becomes \"" + built.program +
               built.tail + "\"; write the @ last, or two blanks after it"});
    }
  }
  std::string_view never = whyExtensionNeverMatches(extension);
  if (!never.empty()) {
    findings.push_back(
        {Kind::kWarning,
         "the extension " + extension + " " + std::string(never) +
             ", so it never matches (extensions are compared in upper case, "
             "at most three characters)"});
  }
  // Entry 10 serves every type that no entry lists, whatever its extension.
  bool shadowed = false;
  // Stops at the first earlier entry with the same extension, the one that wins, so one warning is
  // given however many follow. An empty entry 2, for example, shadows an entry 4 that has a
  // command but no extension.
  for (int earlier = 1;
       earlier < k && k != HostConfigRecord::kArchiverCount && !shadowed;
       ++earlier) {
    if (!record.archiverExtensionEquals(earlier, extension)) continue;
    shadowed = true;
    std::string j = std::to_string(earlier);
    findings.push_back(
        {Kind::kWarning,
         extension.empty()
             ? "entry " + j +
                   " has no extension either and comes first (an empty entry "
                   "counts), so files without an extension get entry " +
                   j + ": this command is never used"
             : "entry " + j +
                   " has the same extension and wins: this entry is never "
                   "used"});
  }
  // Left out for a shadowed entry, which has just been called unused; saying which files it
  // unpacks would contradict that.
  if (extension.empty() && !command.empty() && !shadowed &&
      k != HostConfigRecord::kArchiverCount) {
    findings.push_back({Kind::kWarning,
                        "no extension: only files without one are unpacked "
                        "with this command"});
  }
  if (k == HostConfigRecord::kArchiverCount && !command.empty()) {
    findings.push_back(
        {Kind::kWarning,
         "entry 10 is filled: every type that no entry lists (.EXE, .TXT, "
         "...) is unpacked with it, and is judged damaged (120) when it "
         "fails"});
  }
  // The missing blank is asked about first: such a command has no tail and so no @ either, and the
  // warning about the @ would mislead where no program runs at all.
  if (!command.empty() && blank == std::string::npos) {
    findings.push_back({Kind::kWarning,
                        "no blank in the command, so no program runs and "
                        "such files are scanned as they are"});
  } else if (!command.empty() && at == std::string_view::npos) {
    findings.push_back({Kind::kWarning,
                        "no @: the archive's name goes in front of the "
                        "options"});
  }
  return findings;
}

namespace {

// Made for a single run() call: problems and the warning count are not reset. The Env is borrowed
// and must outlive the object. It is also changed by the check: WORKDIR becomes the current
// directory, the TIMEOUT of PELLAX.CFG is set on it, and nothing here puts either back.
class SetupCheck {
 public:
  explicit SetupCheck(Env& env)
      : env_(env), host_(std::make_unique<HostConfiguration>()) {}

  // Gives 0 when there is no problem, kExitBadSettings for one or more, or the interrupt's own
  // exit code.
  int run();

 private:
  // --- The sections, in order. Each further setting, archiver or program
  // property gets its line in the section it belongs to; a further section
  // gets a function of its own and a section() call in run().
  void checkDrives();
  // PELLAX.CFG: its path, then one function per key, in the order a run
  // needs them; each further key gets a function of its own here.
  void checkSettings();
  void checkWorkDirectorySetting();
  void checkLogFileSetting();
  void checkScannerSetting();
  void checkScanUploadSetting();
  void checkTimeoutSetting();
  void checkConfineSetting();
  void checkJobsSetting();
  void checkComments();
  void checkHost();
  void checkAreas();
  void testScanner();
  void testUnpacker();

  // Runs one section; a fatal failure in it (a file that cannot be read)
  // becomes a problem named by the section, and the next section runs. An
  // interrupt goes on up.
  void section(std::string_view name, void (SetupCheck::*body)());
  // Runs one step the same way, inside a section; false when it failed.
  bool attempt(std::string_view what, const std::function<void()>& step);

  void say(std::string_view line) { env_.writeConsole(line); }
  // Printed at once and indented, so it must follow the say() of the line it belongs to. Warnings
  // do not change the exit code.
  void warn(std::string_view text) {
    ++warnings_;
    say("    warning: " + std::string(text));
  }
  // Kept for the end of the check, where the list is printed together; one entry is enough to make
  // the exit code kExitBadSettings.
  void problem(std::string text) { problems_.push_back(std::move(text)); }

  // "PATH [NATIVE]", the native path only where it differs.
  std::string mapped(std::string_view dosPath);
  // Says whether the program a run would start is there: "found", "not
  // found" or "not executable"; true for "found".
  bool programFound(std::string_view program, std::string* state);
  // The scratch directory, made at first use.
  const std::string& scratch();
  void removeScratch();

  // The scanner's command tail for the directory under test, built as a run
  // builds it for the work directory: the directory's every file, one blank,
  // then the options (they begin with their own blank).
  std::string scannerTailFor() const;
  // One try of the scanner, as a run scans: a work directory of its own
  // holding file (a path below it) and an upload beside it, each with its
  // content, written just before and removed right after.
  struct ScanTry {
    // The views own nothing: the literals and the test file string they point into must outlive
    // the try.
    std::string_view label;
    std::string_view directory;  // below the scratch directory
    // May hold one subdirectory, as INNER/EICAR.COM does; scanOnce makes just the directory
    // directly above the file.
    std::string file;
    std::string_view fileContent;
    std::string upload;
    std::string_view uploadContent;
    bool mustFlag;  // the word must not be 0
  };
  // Runs the try through the run's own scan step. Says the exit code and
  // whether it is the one wanted. True when it is; false (and a problem)
  // when it is not or the scanner could not be started, since later tries
  // would then show nothing.
  bool scanOnce(const ScanTry& scan);

  Env& env_;
  // Set once PELLAX.CFG was loaded. The comments section and the scanner test stay out while it is
  // false, since the failure has already been reported as a problem.
  bool settingsRead_ = false;
  // The value of each key of PELLAX.CFG as written (the last line of a key
  // wins), for the keys whose meaning drops what was written.
  std::vector<std::pair<std::string, std::string>> written_;
  // Set after the change into WORKDIR succeeded. From then on relative paths mean what they mean
  // in a run; mapped(), the CONFINE check and both program tests rest on it.
  bool inWorkDirectory_ = false;
  std::string workNative_;  // WORKDIR mapped from the start directory
  ProgramSettings settings_;
  // For a program: it is there and executable. For clamd: something exists at the socket's path.
  // Neither says that scanning works; testScanner finds that out.
  bool scannerReady_ = false;
  // Guards host_: its record holds what config.ra says just when this is true.
  bool hostRead_ = false;
  std::unique_ptr<HostConfiguration> host_;
  // Native path of the scratch directory, "" while there is none; removeScratch relies on that to
  // know whether there is anything to remove.
  std::string scratch_;
  std::vector<std::string> problems_;
  int warnings_ = 0;
};

int SetupCheck::run() {
  // Installed before the first section, so that an interrupt can be noticed by checkInterrupt and
  // end the check through the cleanup below, not leave the scratch directory behind.
  installInterruptHandlers();
  say("PELLAX setup check: what a run would read, and a real try of the "
      "scanner and the unpacker; nothing of the host is changed");
  try {
    section("drives", &SetupCheck::checkDrives);
    section("settings", &SetupCheck::checkSettings);
    section("comments", &SetupCheck::checkComments);
    section("host", &SetupCheck::checkHost);
    section("areas", &SetupCheck::checkAreas);
    section("scanner test", &SetupCheck::testScanner);
    section("unpack test", &SetupCheck::testUnpacker);
  } catch (const RunEnd& interrupt) {
    // section() turns other RunEnds into problems, so what arrives here is an interrupt. The
    // problems gathered so far are not printed on this path.
    say(interrupt.report());
    // A failed removal is dropped here on purpose: the exit code has to stay that of the
    // interrupt.
    try {
      removeScratch();
    } catch (const RunEnd&) {
    }
    return interrupt.exitCode();
  }
  // Done before the problems are printed, so that a failed removal still gets its line and counts
  // towards the exit code.
  attempt("removing the scratch directory", [&] { removeScratch(); });

  for (const std::string& text : problems_) say("problem: " + text);
  std::string warned = warnings_ == 0
                           ? ""
                           : " (" + std::to_string(warnings_) +
                                 (warnings_ == 1 ? " warning" : " warnings") +
                                 " above)";
  if (problems_.empty()) {
    say("check: everything holds" + warned + ", exit code 0");
    return kExitNormal;
  }
  say("check: " + std::to_string(problems_.size()) +
      (problems_.size() == 1 ? " problem" : " problems") + warned +
      ", exit code " + std::to_string(kExitBadSettings));
  return kExitBadSettings;
}

// The interrupt is looked for outside the try, so it leaves at once. A failure in the body drops
// the rest of that section, while members it had already set keep their values for the sections
// after it. The problem reads "host: ..." with the section's name in front.
void SetupCheck::section(std::string_view name, void (SetupCheck::*body)()) {
  checkInterrupt();
  try {
    (this->*body)();
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    problem(std::string(name) + ": " + reportText(failure));
  }
}

// Unlike section(), it lets the caller carry on with the lines that follow, and the result tells
// the caller which wording or flag to use.
bool SetupCheck::attempt(std::string_view what,
                         const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    problem(std::string(what) + ": " + reportText(failure));
    return false;
  }
}

// Example: with drive C on /srv/c, "C:\WORK" is shown as "C:\WORK [/srv/c/WORK]"; a path that maps
// to itself is shown once. An empty native path means that the drive has no directory.
std::string SetupCheck::mapped(std::string_view dosPath) {
  std::string native = env_.nativePath(dosPath);
  if (native.empty()) return std::string(dosPath) + " [unmapped drive]";
  // With WORKDIR at /srv/work, the native path "sub" becomes /srv/work/sub and "." becomes
  // /srv/work. A relative WORKDIR gives no absolute path to put in front, so the name is then left
  // as it is.
  if (native[0] != '/' && inWorkDirectory_ && workNative_.starts_with("/")) {
    // Relative to the current directory, which is the work directory here
    // as in a run.
    native = native == "." ? workNative_ : workNative_ + "/" + native;
  }
  if (native == dosPath) return native;
  return std::string(dosPath) + " [" + native + "]";
}

// The path is cut to kMaxPath characters first, so that the check looks at the file a run would
// start. state must not be null. Callers test whether it ends with "not found" to choose between
// kErrFileNotFound and kErrAccessDenied, so the wording is part of the contract.
bool SetupCheck::programFound(std::string_view program, std::string* state) {
  std::string written = firstChars(program, kMaxPath);
  *state = mapped(written);
  if (env_.isExecutableFile(written)) {
    *state += " found";
    return true;
  }
  *state += env_.fileExists(written) ? " not executable" : " not found";
  return false;
}

// The reference is to the member itself and reads "" after removeScratch; the tests use it before
// that.
const std::string& SetupCheck::scratch() {
  if (scratch_.empty()) scratch_ = env_.makeScratchDirectory("pellax-check.");
  return scratch_;
}

void SetupCheck::removeScratch() {
  if (scratch_.empty()) return;
  // scratch_ is emptied before the removal is tried. If the removal throws, a later call finds
  // nothing to do and does not fail over the same directory again.
  std::string directory = std::move(scratch_);
  scratch_.clear();
  env_.removeScratchDirectory(directory);
}

// --- drives ---------------------------------------------------------------

void SetupCheck::checkDrives() {
  say("drives:");
  int count = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string name = "PELLAX_DRIVE_";
    std::string value = env_.getVariable(name + letter);
    // The upper-case name wins; PELLAX_DRIVE_c is looked at when PELLAX_DRIVE_C is unset or empty.
    // name ends up with the letter that was found, so the line shows the variable as the host has
    // it.
    if (value.empty()) {
      // The sum is an int, so the cast is needed to append a character: for 'C', 67 - 65 + 97 =
      // 99, which is 'c'.
      value = env_.getVariable(name + static_cast<char>(letter - 'A' + 'a'));
      if (!value.empty()) name += static_cast<char>(letter - 'A' + 'a');
    } else {
      name += letter;
    }
    if (value.empty()) continue;
    ++count;
    // The backslash matters: "C:\" is the drive's root, whereas "C:" alone is its current
    // directory.
    std::string root = std::string(1, letter) + ":\\";
    std::string native = env_.nativePath(root);
    bool exists = env_.directoryExists(root);
    say("  " + root.substr(0, 2) + " " + name + "=" + value +
        (native != value ? " [" + native + "]" : "") +
        (exists ? " exists" : " missing"));
    if (!exists) warn("paths on " + root.substr(0, 2) + " name nothing");
  }
  // A warning and not a problem, because a setup whose paths carry no drive letter can do without
  // the variables.
  if (count == 0) {
    say("  none: no PELLAX_DRIVE_<letter> is set");
    warn("a path with a drive letter (C:\\...) names no directory");
  }
  say("  \\ (the current drive's root) [" + env_.nativePath("\\") + "]");
}

// --- settings -------------------------------------------------------------

void SetupCheck::checkSettings() {
  std::string home = env_.getVariable("PELLAX");
  std::string path = settingsFilePath(env_);
  say("settings: " +
      (home.empty() ? std::string("PELLAX is not set, so ")
                    : "PELLAX=" + home + ", so ") +
      mapped(path));
  // When this throws, settingsRead_ stays false and section() reports the failure; none of the
  // keys below is then looked at.
  settings_ = loadProgramSettings(env_);
  settingsRead_ = true;
  {
    // A second reading, for the text as written. The loaded settings keep the meaning alone:
    // "TIMEOUT 10 minutes" is just a negative number there, and the message has to quote the
    // words.
    std::unique_ptr<File> file = env_.openFile(path, OpenMode::kRead);
    LineReader lines(*file);
    std::string line;
    while (lines.next(&line)) {
      SettingsLine split = splitSettingsLine(line);
      // Pairs go in by file order and duplicates are kept, so a reader that lets each match
      // overwrite the one before ends with the last line of the key, the one that counts.
      if (!split.keyword.empty()) {
        written_.emplace_back(split.keyword, std::string(split.value));
      }
    }
    file->close();
  }
  // WORKDIR first, and into it as a run goes, so that the rest maps as there.
  checkWorkDirectorySetting();
  checkLogFileSetting();
  checkScannerSetting();
  checkScanUploadSetting();
  checkTimeoutSetting();
  checkConfineSetting();
  checkJobsSetting();
}

void SetupCheck::checkWorkDirectorySetting() {
  const std::string& workDir = settings_.workDir;
  if (workDir.empty()) {
    say("  WORKDIR not set");
    problem("PELLAX.CFG sets no WORKDIR: a run refuses to start (exit code " +
            std::to_string(kExitBadSettings) + ")");
  } else {
    // Both questions are asked before WORKDIR is entered. Afterwards a relative WORKDIR would be
    // looked for below itself.
    bool exists = env_.directoryExists(workDir);
    workNative_ = env_.nativePath(workDir);
    say("  WORKDIR " + mapped(workDir) + (exists ? " exists" : " missing"));
    if (workDir[0] != '\\' && workDir[0] != '/' &&
        !(workDir.size() >= 2 && workDir[1] == ':')) {
      warn(
          "WORKDIR is relative: it names another directory for every "
          "directory the host starts PELLAX in");
    }
    if (!exists) {
      problem("WORKDIR " + mapped(workDir) +
              " does not exist: every run ends with " +
              std::to_string(kErrPathNotFound) +
              " (create it, for PELLAX alone)");
    } else {
      // The refusal a run makes before it enters the work directory, from
      // where it starts; the check is started where the sysop is.
      try {
        // A refusal becomes a problem but does not stop the check: WORKDIR is entered below all
        // the same, so that the later sections still see paths as a run would.
        refuseHostWorkDirectory(env_, settings_, settingsFilePath(env_), "");
      } catch (const RunEnd& refusal) {
        if (refusal.exitCode() == kExitInterrupted) throw;
        std::string text = reportText(refusal);
        constexpr std::string_view kNothingDone = "; nothing was done";
        // The run's closing words are cut because the sentence goes on: "...; nothing was done"
        // would stand in the middle, before ": every run refuses to start".
        if (text.ends_with(kNothingDone)) {
          text.resize(text.size() - kNothingDone.size());
        }
        say("    refused: a run empties its work directory");
        problem(text + ": every run refuses to start (exit code " +
                std::to_string(kExitBadSettings) + ")");
      }
      // On failure the flag stays false; the CONFINE check, the scanner test and the unpack test
      // then say that they are skipped or cannot know.
      inWorkDirectory_ =
          attempt("entering WORKDIR", [&] { env_.changeDirectory(workDir); });
    }
  }
}

void SetupCheck::checkLogFileSetting() {
  const std::string& logFile = settings_.logFile;
  if (logFile.empty()) {
    say("  LOGFILE not set");
    problem("PELLAX.CFG sets no LOGFILE: a run refuses to start (exit code " +
            std::to_string(kExitBadSettings) + ")");
  } else if (env_.isPlainFile(logFile)) {
    // Opens for appending and closes without a write: the log keeps its content, yet a missing
    // permission shows up as a problem here and not in the first run.
    bool writable = attempt("LOGFILE " + mapped(logFile), [&] {
      env_.openFile(logFile, OpenMode::kAppend)->close();
    });
    say("  LOGFILE " + mapped(logFile) +
        (writable ? " exists, a run appends to it" : " exists"));
  } else if (env_.identityOf(logFile).valid) {
    say("  LOGFILE " + mapped(logFile) + " is not a plain file");
    problem("LOGFILE " + mapped(logFile) +
            " is not a plain file: a run cannot write its log there");
  } else {
    // For "C:\LOGS\PELLAX.LOG" the directory asked about is "C:\LOGS". A bare name gives "", which
    // is asked about as ".", the work directory once that has been entered.
    std::string directory = directoryPartOf(logFile);
    bool there = env_.directoryExists(directory.empty() ? "." : directory);
    say("  LOGFILE " + mapped(logFile) + " missing, " +
        (there ? "a run creates it" : "and so is its directory"));
    if (!there) {
      problem("the directory of LOGFILE " + mapped(logFile) +
              " does not exist: every run ends with " +
              std::to_string(kErrPathNotFound));
    }
  }
}

void SetupCheck::checkScannerSetting() {
  const std::string& scanner = settings_.scannerProgram;
  // The tail is WORKDIR, "\*.*" and one blank, then the options: 4 + 1 = 5 characters beyond
  // WORKDIR. For C:\WORK (7) the first 12 are dropped, and "C:\WORK\*.*  x" leaves " x". The min
  // keeps substr within a shorter or empty tail, where it would throw.
  std::string options = settings_.scannerTail.substr(
      std::min(settings_.scannerTail.size(), settings_.workDir.size() + 5));
  // No value means that SCANNER names a program; a value that is empty means clamd: with no path
  // after it. The two lead to different problems, so the optional must not be judged by its text
  // alone.
  std::optional<std::string> socket = clamdSocketOf(scanner);
  if (scanner.empty()) {
    say("  SCANNER not set");
    problem("PELLAX.CFG sets no SCANNER: every run without NOSCAN ends with " +
            std::to_string(kErrFileNotFound));
  } else if (socket) {
    // A run's own clamd client: the socket must be there; whether clamd
    // answers, and right, the scanner test shows.
    if (socket->empty()) {
      say("  SCANNER clamd: names no socket");
      problem(
          "SCANNER clamd: names no socket: every run without NOSCAN ends "
          "with " +
          std::to_string(kErrFileNotFound) +
          "; give its path, e.g. SCANNER clamd:/run/clamav/clamd.ctl");
      return;
    }
    // Tells that something exists at the path, not that anything listens there.
    scannerReady_ = env_.identityOf(*socket).valid;
    say("  SCANNER clamd:" + mapped(*socket) +
        ", PELLAX's own clamd client; the socket " +
        (scannerReady_ ? "exists" : "is missing"));
    if (options.find_first_not_of(' ') != std::string::npos) {
      warn(
          "options after the socket are not used: clamd's own "
          "configuration holds its limits and alerts");
    }
    if (!scannerReady_) {
      problem("the clamd socket " + mapped(*socket) +
              " does not exist: every run without NOSCAN ends with " +
              std::to_string(kErrFileNotFound) +
              " (is clamd running? LocalSocket in its configuration names "
              "the socket)");
    }
  } else {
    std::string state;
    scannerReady_ = programFound(scanner, &state);
    say("  SCANNER " + state +
        (options.find_first_not_of(' ') == std::string::npos
             ? std::string(", no options")
             : ", options" + options));
    if (scanner.size() > kMaxPath) {
      warn("the program is longer than 79 characters; a run uses its first 79");
    }
    // The program's state decides the number foretold: a missing one gives kErrFileNotFound and
    // the PATH hint, one that is there but not executable gives kErrAccessDenied without the hint.
    if (!scannerReady_) {
      bool missing = state.ends_with("not found");
      problem("SCANNER " + state + ": every run without NOSCAN ends with " +
              std::to_string(missing ? kErrFileNotFound : kErrAccessDenied) +
              (missing ? notFoundHint(scanner) : ""));
    }
    // A problem, because the cut can fall inside an option or drop some altogether. The tail that
    // is left is quoted so that the place of the cut can be seen.
    if (settings_.scannerTail.size() > kMaxCommandTail) {
      problem("the scanner's command tail (WORKDIR\\*.* and the options) is " +
              std::to_string(settings_.scannerTail.size()) +
              " characters long; a run passes only its first " +
              std::to_string(kMaxCommandTail) + ", so the scanner gets \"" +
              settings_.scannerTail.substr(0, kMaxCommandTail) + "\"");
    }
  }
}

void SetupCheck::checkScanUploadSetting() {
  std::string value;
  // Each match overwrites the one before, so the last line of the key is shown, as it is the one
  // in force. The checks of TIMEOUT, JOBS and CONFINE look their text up in the same way.
  for (const auto& [key, text] : written_) {
    if (key == "SCANUPLOAD") value = text;
  }
  std::string head = value.empty() ? std::string("  SCANUPLOAD not set")
                                   : "  SCANUPLOAD " + value;
  // Asked before scanUpload, since for clamd the setting has no effect and the other two sentences
  // would be untrue.
  if (clamdSocketOf(settings_.scannerProgram)) {
    say(head + ": clamd is given the upload itself too, whatever it says");
  } else if (!settings_.scanUpload) {
    say(head +
        ": the scanner is given the work directory alone, not the "
        "upload itself");
  } else {
    say(head +
        ": the scanner is given the upload itself too, after the work "
        "directory");
    // A word such as OFF leaves the setting on, which its writer would hardly expect; hence the
    // warning for a value other than YES.
    if (!value.empty() && upperCased(value) != "YES") {
      warn("only NO turns this off; " + value + " reads as YES");
    }
  }
}

void SetupCheck::checkTimeoutSetting() {
  std::string value;
  for (const auto& [key, text] : written_) {
    if (key == "TIMEOUT") value = text;
  }
  int seconds = settings_.timeoutSeconds;
  // Negative marks a value that could not be read as seconds. The return comes before
  // setProgramTimeout, so the marker does not reach the Env as a time limit.
  if (seconds < 0) {
    say("  TIMEOUT " + value + ": not a whole number of seconds");
    problem("TIMEOUT " + value + " is not a whole number of seconds, at most " +
            std::to_string(kMaxTimeoutSeconds) +
            ": every run refuses to start (exit code " +
            std::to_string(kExitBadSettings) + ")");
    return;
  }
  // The tries below are held to it as a run's programs are.
  env_.setProgramTimeout(seconds);
  if (seconds == 0) {
    say((value.empty() ? std::string("  TIMEOUT not set")
                       : "  TIMEOUT " + value) +
        ": programs run without a time limit");
  } else {
    say("  TIMEOUT " + std::to_string(seconds) +
        ": an unpacker, scanner or comment program still running after " +
        std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
        " is ended, and judged by the signal's exit code word");
  }
}

void SetupCheck::checkJobsSetting() {
  std::string value;
  for (const auto& [key, text] : written_) {
    if (key == "JOBS") value = text;
  }
  // Negative marks an unusable value, as with TIMEOUT. The last branch serves both an absent JOBS
  // and JOBS 1.
  if (settings_.jobs < 0) {
    say("  JOBS " + value + ": not a number of files from 1 to " +
        std::to_string(kMaxSettingsJobs));
    problem("JOBS " + value + " is not a number of files from 1 to " +
            std::to_string(kMaxSettingsJobs) +
            ": every run refuses to start (exit code " +
            std::to_string(kExitBadSettings) + ")");
  } else if (settings_.jobs > 1) {
    // Names the directory of the highest worker alone: with JOBS 4 that is worker 4's, which
    // stands for those of workers 2 to 4. Whether they exist is not looked at here.
    say("  JOBS " + std::to_string(settings_.jobs) +
        ": an area run works up to " + std::to_string(settings_.jobs) +
        " files at once, in WORKDIR and the directories beside it up to " +
        workerDirectoryOf(settings_.workDir, settings_.jobs));
  } else {
    say("  JOBS " + (value.empty() ? std::string("not set") : value) +
        ": an area run works one file at a time");
  }
}

void SetupCheck::checkConfineSetting() {
  std::string value;
  for (const auto& [key, text] : written_) {
    if (key == "CONFINE") value = text;
  }
  std::string head =
      value.empty() ? std::string("  CONFINE not set") : "  CONFINE " + value;
  if (!value.empty() && !settings_.confineRequired) {
    head += " (only REQUIRED means anything; read as not set)";
  }
  // The question below is put for ".", so it makes sense just when that is WORKDIR; from the start
  // directory the answer would concern the wrong place.
  if (!inWorkDirectory_) {
    say(head +
        ": whether unpackers can be confined is not known (WORKDIR "
        "cannot be entered)");
    return;
  }
  std::string why;
  // Really prepares the confinement and does not merely ask for the kernel's version; on failure
  // why holds the reason that the messages quote.
  if (env_.prepareConfinement(".", &why)) {
    say(head +
        ": unpackers are confined to the work directory (they may "
        "change files beneath it alone)");
  } else if (settings_.confineRequired) {
    say(head + ", but unpackers cannot be confined (" + why + ")");
    problem(
        "CONFINE REQUIRED, but unpackers cannot be confined to the work "
        "directory (" +
        why + "): every run refuses to start (exit code " +
        std::to_string(kExitBadSettings) + ")");
  } else {
    say(head + ": unpackers run unconfined (" + why + ")");
    warn(
        "an unpacker may then write outside the work directory; a kernel "
        "with Landlock confines them, and CONFINE REQUIRED refuses to run "
        "without it");
  }
}

// --- comments -------------------------------------------------------------

namespace {

// A COMMENT line's extension and command, cut as the comment step cuts it:
// the keyword and the extension each end at a blank that goes with them.
struct CommentLine {
  // Upper-cased; "" stands for files without an extension.
  std::string extension;
  std::string command;
};

// Traced for "COMMENT ZIP zip -z @": the first field is COMMENT, the second ZIP, and "zip -z @" is
// the command. With two blanks after COMMENT the second field is empty, which is how a line for
// files without an extension looks. A line holding just the word COMMENT has no blank, gives ""
// and is passed over.
std::vector<CommentLine> commentLinesIn(LineReader& lines) {
  std::vector<CommentLine> found;
  auto takeField = [](std::string_view* rest) {
    size_t blank = rest->find(' ');
    std::string field;
    if (blank != std::string_view::npos)
      field = upperCased(rest->substr(0, blank));
    // One more than the field, to take its blank along. The min is needed for an empty rest, where
    // remove_prefix(1) would be undefined.
    rest->remove_prefix(std::min(field.size() + 1, rest->size()));
    return field;
  };
  std::string line;
  while (lines.next(&line)) {
    std::string_view rest = line;
    if (takeField(&rest) != "COMMENT") continue;
    std::string extension = takeField(&rest);
    // rest points into line, which the next reading overwrites, so the command is copied here.
    found.push_back({extension, std::string(rest)});
  }
  return found;
}

}  // namespace

void SetupCheck::checkComments() {
  if (!settingsRead_) return;
  std::string comspec = env_.getVariable("COMSPEC");
  std::string interpreter;
  bool interpreterFound;
  if (comspec.empty()) {
    // Without COMSPEC the interpreter is the pellax-cmd that lies in PELLAX's own program
    // directory; with it, COMSPEC is checked like any other configured program.
    std::string native = env_.programDirectory() + "/pellax-cmd";
    interpreterFound = env_.isExecutableFile(native);
    interpreter = "COMSPEC is not set, so " + native +
                  (interpreterFound ? " found" : " not found");
  } else {
    std::string state;
    interpreterFound = programFound(comspec, &state);
    interpreter = "COMSPEC=" + state;
  }
  say("comments: " + interpreter);

  // A run reads its COMMENT lines anew for every file, from inside the work
  // directory.
  std::vector<CommentLine> lines;
  {
    std::unique_ptr<File> file =
        env_.openFile(settingsFilePath(env_), OpenMode::kRead);
    LineReader reader(*file);
    lines = commentLinesIn(reader);
    file->close();
  }
  if (lines.empty()) {
    say("  no COMMENT line, so CMT adds no comment");
    return;
  }
  // Said once here for all the lines. The lines are still checked one by one, so that their own
  // faults show in the same pass.
  if (!interpreterFound) {
    problem("the command interpreter is not there (" + interpreter +
            "): CMT never adds a comment");
  }
  std::vector<std::string> seen;
  for (const CommentLine& line : lines) {
    std::string head = "COMMENT " + shown(line.extension) + " " + line.command;
    std::string_view command = line.command;
    // The program is what stands before the first blank, or the whole command when there is none.
    // A command that is empty or begins with a blank has no program.
    std::string program(command.substr(0, command.find(' ')));
    std::string state;
    bool found = false;
    if (program.empty()) {
      state = "no program";
    } else if (program.find_first_of("/\\:") != std::string::npos) {
      found = programFound(program, &state);
    } else {
      // The interpreter looks a bare name up along PATH.
      std::string path = env_.getVariable("PATH");
      size_t start = 0;
      // Takes PATH apart at the colons. For "/bin:/usr/bin" (13 characters) the pieces are 0 to 4
      // and 5 to 13; start then becomes 14 and ends the loop. Entries that are empty or do not
      // begin with "/" are passed over, so nothing is looked for relative to the work directory.
      while (!found && start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string directory = path.substr(start, end - start);
        if (!directory.empty() && directory[0] == '/' &&
            env_.isExecutableFile(directory + "/" + program)) {
          state = program + " found along PATH as " + directory + "/" + program;
          found = true;
        }
        start = end + 1;
      }
      if (!found) state = program + " not found along PATH";
    }
    say("  " + head + ": program " + state);
    if (!found) {
      problem(head + ": program " + state + ": CMT adds no comment to " +
              shown(line.extension) + " files");
    }
    // An input redirection that names a missing file fails the command.
    std::vector<std::string> words = splitTail(command);
    // Knows both spellings, "< FILE" as two words and "<FILE" as one; a "<" with no word after it
    // gives no input to check. The name is looked for from the work directory once that was
    // entered.
    for (size_t i = 0; i < words.size(); ++i) {
      std::string input;
      if (words[i] == "<" && i + 1 < words.size()) {
        input = words[i + 1];
      } else if (words[i].size() > 1 && words[i][0] == '<') {
        input = words[i].substr(1);
      }
      if (!input.empty() && !env_.fileExists(input)) {
        problem(head + ": its input " + mapped(input) +
                " does not exist: CMT adds no comment to " +
                shown(line.extension) + " files");
      }
    }
    // The first line for an extension wins. Of three lines for ZIP the second and the third are
    // warned about, once each because of the break; the extension is added to the list after the
    // comparison, so a line does not find itself.
    for (const std::string& earlier : seen) {
      if (earlier == line.extension) {
        warn("an earlier COMMENT line for " + shown(line.extension) +
             " wins: this one is never used");
        break;
      }
    }
    seen.push_back(line.extension);
  }
}

// --- host -----------------------------------------------------------------

void SetupCheck::checkHost() {
  std::string configPath = hostFilePath(env_, "config.ra");
  std::string ra = env_.getVariable("RA");
  say("host: " +
      (ra.empty() ? std::string("RA is not set, so ") : "RA=" + ra + ", so ") +
      mapped(configPath));
  // Read as a run reads it; the AREA form keeps files.ra closed here.
  loadHostConfiguration(env_, CommandLine({"AREA"}), "", "", "", host_.get());
  // Set after the load came back without throwing. If it threw, checkAreas leaves out the database
  // files and the unpack test is skipped.
  hostRead_ = true;
  const HostConfigRecord& record = host_->record;

  std::string base = record.fileBaseDirectory();
  // Merely a warning: without DIZ a run has no need of the file base.
  if (base.empty()) {
    say("  file base not set");
    warn("a DIZ import has no file database to go to");
  } else {
    bool exists = env_.directoryExists(base);
    say("  file base " + mapped(base) + (exists ? " exists" : " missing"));
    if (!exists) {
      problem("the file base " + mapped(base) +
              " does not exist: every DIZ import ends with " +
              std::to_string(kErrPathNotFound));
    }
  }

  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    std::string extension = record.archiverExtension(k);
    std::string command = record.unpackCommand(k);
    std::string line = "  archiver " + std::to_string(k) + ": ";
    // Says whom a missing program would hit. The last entry comes first in the choice because it
    // catches unlisted types whatever extension it carries itself.
    std::string uploads = k == HostConfigRecord::kArchiverCount
                              ? "every upload of a type that no entry lists"
                          : extension.empty()
                              ? "every upload without an extension"
                              : "every " + extension + " upload";
    if (extension.empty() && command.empty()) {
      line += "empty";
      if (k == HostConfigRecord::kArchiverCount) {
        line += ", so types that no entry lists are scanned as they are";
      }
      say(line);
      continue;
    }
    line += shown(extension) + " \"" + command + "\"";
    // An entry that no extension can reach is never started, so what is
    // wrong with its command harms nothing.
    bool reachable = k == HostConfigRecord::kArchiverCount ||
                     (whyExtensionNeverMatches(extension).empty() &&
                      chooseArchiver(record, extension) == k);
    // Built here for its program; the sample upload just fills the place of the archive's name.
    UnpackCommand built = buildUnpackCommand(command, kSampleUpload);
    if (command.empty()) {
      say(line + ", no command, so such uploads are scanned as they are");
    } else if (built.program.empty()) {
      say(line + ", no program");
    } else {
      std::string state;
      bool found = programFound(built.program, &state);
      say(line + ": program " + state);
      // An entry that is not reachable still gets its line with the program's state, but no
      // problem, so a leftover entry does not make the check fail.
      if (!found && reachable) {
        bool missing = state.ends_with("not found");
        problem("archiver " + std::to_string(k) + " (" + shown(extension) +
                "): program " + state + ": " + uploads + " ends the run with " +
                std::to_string(missing ? kErrFileNotFound : kErrAccessDenied) +
                (missing ? notFoundHint(built.program) : ""));
      }
    }
    for (const CheckFinding& finding : archiverEntryFindings(record, k)) {
      // A kProblem finding of an unreachable entry is lowered to a warning, for the same reason as
      // its missing program above.
      if (finding.kind == Kind::kProblem && reachable) {
        problem("archiver " + std::to_string(k) + " (" + shown(extension) +
                "): " + finding.text);
      } else {
        warn(finding.text);
      }
    }
  }
}

// --- areas ----------------------------------------------------------------

void SetupCheck::checkAreas() {
  std::string areasPath = hostFilePath(env_, "files.ra");
  // The mode asks for write access as well, but the section just reads the records.
  std::unique_ptr<File> areas = env_.openFile(areasPath, OpenMode::kReadWrite);
  uint64_t size = areas->size();
  // Whole records alone are counted and read; the division drops a partial one at the end, which
  // is reported after the loop.
  uint64_t count = size / FileAreaRecord::kSize;
  say("areas: " + mapped(areasPath) + ", " + std::to_string(count) +
      (count == 1 ? " area" : " areas"));
  if (count == 0) {
    problem("files.ra holds no area: every run ends with " +
            std::to_string(kErrReadPastEnd));
  }
  // When config.ra could not be read, the base is empty and the database files are not asked
  // about, so its failure does not return as a problem for each area.
  std::string base = hostRead_ ? host_->record.fileBaseDirectory() : "";
  std::vector<std::string> paths;
  for (uint64_t index = 0; index < count; ++index) {
    // files.ra may hold many areas with several file questions each; looking here lets an
    // interrupt end the section between two of them.
    checkInterrupt();
    FileAreaRecord record;
    areas->readRecord(index * FileAreaRecord::kSize, record.data(),
                      FileAreaRecord::kSize);
    std::string number = std::to_string(index + 1);
    std::string path = record.areaPath();
    // Kept before the test for an empty path, so that paths[i] stays the path of area i + 1. The
    // comparison below takes its area numbers from that position.
    paths.push_back(path);
    if (path.empty()) {
      say("  area " + number + ": no path, passed over");
      continue;
    }
    bool exists = env_.directoryExists(path);
    std::string line = "  area " + number + ": " + mapped(path) +
                       (exists ? " exists" : " missing");
    std::vector<std::string> missingFiles;
    bool emptyText = false;
    if (!base.empty()) {
      // Areas count from 1 while records count from 0: the record at index 0 is area 1, whose
      // database files carry the name FDB1.
      std::string name = fileDatabaseName(static_cast<uint16_t>(index + 1));
      for (const std::string& file :
           {headerFilePath(base, name), indexFilePath(base, name),
            textFilePath(base, name)}) {
        if (!env_.isPlainFile(file)) missingFiles.push_back(file);
      }
      std::string text = textFilePath(base, name);
      // The size is asked for just when the file is there; a missing one is already in
      // missingFiles.
      emptyText = env_.isPlainFile(text) && env_.fileSize(text) == 0;
      line += missingFiles.empty() ? "; " + name + " .HDR .IDX .TXT there"
                                   : "; " + name + " incomplete";
    }
    say(line);
    if (!exists) {
      warn("the directory does not exist, so a run passes this area over");
    }
    // Compares the paths as written in files.ra, so two spellings of one directory do not match.
    // The first match ends the search, because the earliest area is the one an upload is worked
    // as.
    for (uint64_t earlier = 0; earlier < index; ++earlier) {
      if (paths[earlier] == path) {
        warn("area " + std::to_string(earlier + 1) +
             " has the same directory: an upload there is worked as area " +
             std::to_string(earlier + 1));
        break;
      }
    }
    for (const std::string& file : missingFiles) {
      problem("area " + number + ": the database file " + mapped(file) +
              " is missing: a DIZ import into area " + number + " ends with " +
              std::to_string(kErrFileNotFound));
    }
    if (emptyText) {
      warn("the text file is empty, so a DIZ import into area " + number +
           " adds nothing (the host keeps offset 0 for no description)");
    }
  }
  // The if is entered when the remainder is not zero: two whole records and 10 bytes more give 2
  // areas above and a partial record of 10 bytes here.
  if (uint64_t partial = size % FileAreaRecord::kSize) {
    problem("files.ra ends in a partial record of " + std::to_string(partial) +
            " bytes: a run over every area ends with " +
            std::to_string(kErrReadPastEnd));
  }
  areas->close();
}

// --- scanner test ---------------------------------------------------------

std::string SetupCheck::scannerTailFor() const {
  // The options as a run passes them: its tail keeps its first 126
  // characters. The directory under test is the scanner's current directory
  // and is named "." (a relative path stays relative), which is never longer
  // than WORKDIR, so the check's options are never cut more than a run's.
  std::string runTail = firstChars(settings_.scannerTail, kMaxCommandTail);
  // The tail was cut to its limit first and loses its WORKDIR part here, so options that a run
  // would lose are lost in the test too. With C:\WORK, 7 + 5 = 12 characters go and " x" is left.
  std::string options =
      runTail.substr(std::min(runTail.size(), settings_.workDir.size() + 5));
  return ".\\*.* " + options;
}

// A scanner that gives the wrong answer and one that cannot be started both give false and leave
// one problem; an interrupt is thrown on.
bool SetupCheck::scanOnce(const ScanTry& scan) {
  // Each try has WORK and, beside it, UP. The upload must stay outside WORK: inside it, a scanner
  // that is given the work directory alone would find it there, and the upload try would prove
  // nothing.
  const std::string base = scratch() + "/" + std::string(scan.directory);
  const std::string work = base + "/WORK";
  const std::string file = work + "/" + scan.file;
  const std::string upload = base + "/UP/" + scan.upload;
  env_.makeDirectory(base);
  env_.makeDirectory(work);
  env_.makeDirectory(base + "/UP");
  // "EICAR.COM" lies in WORK itself, which exists already; for "INNER/EICAR.COM" the parent is
  // WORK/INNER, which has to be made before the file.
  if (size_t slash = file.rfind('/'); file.substr(0, slash) != work) {
    env_.makeDirectory(file.substr(0, slash));
  }
  auto place = [&](const std::string& path, std::string_view content) {
    std::unique_ptr<File> out = env_.openFile(path, OpenMode::kCreate);
    out->write(content.data(), content.size());
    // Closed before the scanner starts, so that the whole content is in the file when another
    // process reads it.
    out->close();
  };
  auto removeBoth = [&] {
    for (const std::string& path : {file, upload}) {
      // Asked first because a file may be gone by now, moved or deleted by the scanner itself, or
      // never made when place() failed.
      if (env_.isPlainFile(path)) env_.deleteFile(path);
    }
  };
  uint16_t word = 0;
  try {
    place(file, scan.fileContent);
    place(upload, scan.uploadContent);
    // The run's own scan step, the try's directory standing for the work
    // directory: a program scanner is started in it and given it as ".",
    // which is never longer than WORKDIR, so the check's options are never
    // cut more than a run's; clamd is given its full path.
    ProgramSettings trial = settings_;
    if (clamdSocketOf(settings_.scannerProgram)) {
      trial.workDir = work;
    } else {
      trial.workDir = ".";
      trial.scannerTail = scannerTailFor();
    }
    // Going through runScanner makes the test share the run's building of the command, its
    // handling of clamd and its reading of the result.
    word = runScanner(env_, trial, upload, work);
  } catch (const RunEnd& failure) {
    // Both files go before an interrupt is passed on, so the test file does not outlast a try that
    // was broken off.
    removeBoth();
    if (failure.exitCode() == kExitInterrupted) throw;
    say("  " + std::string(scan.label) + ": the scanner cannot be started");
    problem("the scanner cannot be started: " + reportText(failure));
    return false;
  }
  removeBoth();
  // A word other than 0 counts as a finding, whatever the scanner meant by it. A scanner that ends
  // with an error therefore fails the harmless try and does not pass for one that caught
  // something.
  bool flagged = word != 0;
  std::string verdict =
      flagged == scan.mustFlag
          ? (scan.mustFlag ? "caught, as it must be" : "passed, as it must be")
          : (scan.mustFlag ? "NOT caught" : "NOT passed");
  say("  " + std::string(scan.label) + ": exit code " + std::to_string(word) +
      ", " + verdict);
  if (flagged == scan.mustFlag) return true;
  if (!scan.mustFlag) {
    problem("the scanner gives exit code " + std::to_string(word) +
            " for a harmless file: every upload would be judged infected "
            "(121); look at its options and its signature database");
  } else if (scan.file.find('/') != std::string::npos) {
    // The tries that must be flagged are told apart by what they hold: a "/" in the file's name
    // means the subdirectory, the harmless content in the work file means the upload, and what is
    // left is the plain test file.
    problem(
        "the scanner gives exit code 0 for the EICAR test file in a "
        "subdirectory: it does not look into the directories that "
        "unpackers make (clamscan needs -r)");
  } else if (scan.fileContent == kHarmlessContent) {
    problem(
        "the scanner gives exit code 0 for the EICAR test file as the "
        "upload itself: an upload that its unpacker leaves unread passes "
        "unjudged (does it take a second path? if not, SCANUPLOAD NO)");
  } else {
    problem(
        "the scanner gives exit code 0 for the EICAR test file: it "
        "finds nothing, so every upload would pass (are its signatures "
        "loaded?)");
  }
  return false;
}

void SetupCheck::testScanner() {
  // The reasons for skipping have been reported by the settings section, so nothing is added to
  // the problems here.
  if (!settingsRead_ || !scannerReady_ || !inWorkDirectory_) {
    say("scanner test: skipped (no scanner a run could start)");
    return;
  }
  const std::string& root = scratch();
  std::optional<std::string> socket = clamdSocketOf(settings_.scannerProgram);
  // clamd is given the upload whatever SCANUPLOAD says, so that try is made for it in both cases.
  bool withUpload = socket || settings_.scanUpload;
  // The substr(5) drops ".\*.*" from the tail, so that UPLOAD can be shown between the directory
  // and the options, where a run puts it.
  say("scanner test in " + root +
      " (removed afterwards), as a run scans, each try's directory standing "
      "for the work directory: " +
      (socket
           ? "clamd at " + mapped(*socket)
           : settings_.scannerProgram + " .\\*.*" +
                 (withUpload ? " UPLOAD" : "") + scannerTailFor().substr(5)));
  // The tries hold views into this string, so it has to live to the end of the function.
  const std::string eicar = eicarTestFile();
  // Ordered so that each try rests on the one before: a scanner that flags harmless files would
  // seem to catch the rest too, and one that misses the plain test file would tell nothing about
  // subdirectories.
  const ScanTry tries[] = {
      {"a harmless file", "HARMLESS", "HARMLESS.TXT", kHarmlessContent,
       "UPLOAD.TXT", kHarmlessContent, /*mustFlag=*/false},
      {"the EICAR test file", "EICAR", "EICAR.COM", eicar, "UPLOAD.TXT",
       kHarmlessContent, /*mustFlag=*/true},
      {"the EICAR test file in a subdirectory", "NESTED", "INNER/EICAR.COM",
       eicar, "UPLOAD.TXT", kHarmlessContent, /*mustFlag=*/true},
  };
  for (const ScanTry& scan : tries) {
    // The first wrong answer ends the test, the upload try below included; one problem then names
    // the cause without others that follow from it.
    if (!scanOnce(scan)) return;
  }
  if (!withUpload) {
    say("  the EICAR test file as the upload itself: not tried (SCANUPLOAD "
        "NO: the scanner is not given the upload)");
    return;
  }
  // The work directory holds a harmless file here, so a finding can be put down to the upload
  // alone.
  scanOnce({"the EICAR test file as the upload itself", "UPLOAD",
            "HARMLESS.TXT", kHarmlessContent, "EICAR.COM", eicar,
            /*mustFlag=*/true});
}

// --- unpack test ----------------------------------------------------------

void SetupCheck::testUnpacker() {
  if (!hostRead_ || !inWorkDirectory_) {
    say("unpack test: skipped (config.ra or WORKDIR could not be read)");
    return;
  }
  const HostConfigRecord& record = host_->record;
  if (!isArchiverExtension("ZIP", record)) {
    say("unpack test: no archiver entry lists ZIP, nothing to try");
    return;
  }
  // Picks the entry as a run does, so with several ZIP entries the one that wins is tried.
  int k = chooseArchiver(record, "ZIP");
  std::string root = scratch();
  // The ZIP lies beside the unpack directory and not in it, as an upload lies outside the work
  // directory; a confined unpacker has to be able to read it from there.
  std::string zip = root + "/CHECK.ZIP";
  std::string into = root + "/UNPACK";
  // The command as a run builds it for an upload, with this ZIP's path.
  auto built = std::make_unique<HostConfiguration>();
  // Loaded into a configuration of its own, so that host_ keeps the record that the host section
  // read.
  loadHostConfiguration(env_, CommandLine({"AREA"}), "ZIP", zip, "",
                        built.get());
  std::string label = "  archiver " + std::to_string(k) + " (ZIP)";
  if (built->unpackProgram.empty()) {
    say("unpack test: archiver " + std::to_string(k) +
        " lists ZIP with no program, nothing to try");
    return;
  }
  std::string state;
  if (!programFound(built->unpackProgram, &state)) {
    // No problem is added: the host section has already reported this program for the same entry.
    say("unpack test: skipped (the ZIP unpacker " + state + ")");
    return;
  }
  env_.makeDirectory(into);
  // Confined to the directory it unpacks into, as a run's unpackers are to
  // the work directory: an unpacker that must write elsewhere fails here as
  // in a run.
  std::string why;
  // Prepared for the unpack directory, not for WORKDIR as in the CONFINE check. The answer decides
  // below between the confined start and the plain one.
  bool confined = env_.prepareConfinement(into, &why);
  say("unpack test in " + into +
      (confined ? " (confined to it, as in a run): " : " (unconfined): ") +
      built->unpackProgram + built->unpackTail);
  {
    // The archive is built in memory by PELLAX, so a failure points to the unpacker and not to
    // whatever packed the file. It is closed before the unpacker is started.
    std::string bytes =
        storedZip({{std::string(kCheckMember), std::string(kCheckContent)}});
    std::unique_ptr<File> out = env_.openFile(zip, OpenMode::kCreate);
    out->write(bytes.data(), bytes.size());
    out->close();
  }
  ProgramRun run = confined ? tryRunUnpackerIn(env_, built->unpackProgram,
                                               built->unpackTail, into)
                            : tryRunProgramIn(env_, built->unpackProgram,
                                              built->unpackTail, into);
  // A program that did not start has no exit code of its own; what there is to tell is the start
  // error, and the judgements below would have nothing to rest on.
  if (!run.started) {
    say(label + ": cannot be started");
    problem("archiver " + std::to_string(k) +
            " (ZIP) cannot be started: error " +
            std::to_string(run.startError) + " (" +
            std::string(dosErrorName(run.startError)) + ")");
    return;
  }
  std::string member = into + "/" + std::string(kCheckMember);
  std::string content;
  bool cameOut = env_.isPlainFile(member);
  if (cameOut) {
    std::unique_ptr<File> in = env_.openFile(member, OpenMode::kRead);
    char block[512];
    while (size_t got = in->read(block, sizeof block)) {
      content.append(block, got);
      // Stops once there is more than was packed: the content is wrong by then, and the rest of a
      // large file need not be read.
      if (content.size() > kCheckContent.size()) break;
    }
    in->close();
  }
  std::string result = "exit code " + std::to_string(run.word);
  // The exit code is judged before the file, as a run would call the upload damaged on it even if
  // the member had come out whole.
  if (run.word != 0) {
    say(label + ": " + result + ", failed");
    problem("archiver " + std::to_string(k) + " (ZIP) gives exit code " +
            std::to_string(run.word) +
            " for a good ZIP that PELLAX made: every ZIP upload would be "
            "judged damaged (120)");
  } else if (!cameOut) {
    say(label + ": " + result + ", but " + std::string(kCheckMember) +
        " did not come out");
    problem("archiver " + std::to_string(k) + " (ZIP) gives exit code 0 but " +
            std::string(kCheckMember) +
            " did not come out in its current directory: the scanner would "
            "never see what ZIP uploads hold");
  } else if (content != kCheckContent) {
    say(label + ": " + result + ", but " + std::string(kCheckMember) +
        " came out changed");
    // The unpacker reported success and made the file, so the comparison is what brings this out,
    // for instance when line ends were converted.
    problem("archiver " + std::to_string(k) + " (ZIP) unpacks " +
            std::string(kCheckMember) + " with other content than was packed");
  } else {
    say(label + ": " + result + ", " + std::string(kCheckMember) +
        " came out whole");
  }
}

}  // namespace

// The object lives for this one call. Afterwards the Env keeps WORKDIR as its current directory
// and the program time limit of PELLAX.CFG.
int runSetupCheck(Env& env) { return SetupCheck(env).run(); }

}  // namespace pellax
