// The archiver table: what each entry gives that needs no look at the
// system, and whether the program a run would start is there.
#include "check/archivers.h"

#include <cstddef>

#include "check/check_report.h"
#include "check/sections.h"
#include "config/archiver.h"
#include "dos/dos_error.h"

namespace pellax {
namespace {

using Kind = CheckFinding::Kind;

bool isLowerCaseLetter(char c) { return c >= 'a' && c <= 'z'; }

// The command's tail from its first blank on; empty without a blank.
std::string_view tailOf(std::string_view command) {
  size_t blank = command.find(' ');
  return blank == std::string_view::npos ? std::string_view()
                                         : command.substr(blank);
}

// Looks at the first @ after the program's name; an @ before the first blank is not seen. For
// "/usr/bin/unzip -o @ -qq" the text after the @ is " -qq", a single blank and then an option, so
// the name would run into the option and a problem is added.
void addMisplacedAt(std::string_view command,
                    std::vector<CheckFinding>* findings) {
  std::string_view tail = tailOf(command);
  size_t at = tail.find('@');
  if (at == std::string_view::npos) return;
  std::string_view after = tail.substr(at + 1);
  // The character after the @ is lost when the name goes in. That costs nothing when there is none
  // or when it is a blank that ends the command; with two blanks the second still parts the name
  // from what follows.
  if (after.empty() || after.starts_with("  ") || after == " ") return;
  // The message quotes what buildUnpackCommand really makes, so it stays true if the building rule
  // changes.
  UnpackCommand built = buildUnpackCommand(command, kSampleUpload);
  findings->push_back(
      {Kind::kProblem,
       "the @ is neither last nor followed by two blanks: the @ and the "
       "character after it give way to the archive's name, so " +
           std::string(kSampleUpload) + " becomes \"" + built.program +
           built.tail + "\"; write the @ last, or two blanks after it"});
}

// An earlier entry with the same extension; entry 10 serves every type that
// no entry lists, whatever its extension. True when one was found.
bool addShadowed(const HostConfigRecord& record, int k,
                 const std::string& extension,
                 std::vector<CheckFinding>* findings) {
  // The last entry is not picked by its extension, so an equal one before it takes nothing away
  // from it.
  if (k == HostConfigRecord::kArchiverCount) return false;
  // Stops at the lowest match, so an entry gets at most one such warning, and it names the entry
  // that wins. An empty extension equals that of an empty entry, which is why the text has two
  // forms.
  for (int earlier = 1; earlier < k; ++earlier) {
    if (!record.archiverExtensionEquals(earlier, extension)) continue;
    std::string j = std::to_string(earlier);
    findings->push_back(
        {Kind::kWarning,
         extension.empty()
             ? "entry " + j +
                   " has no extension either and comes first (an empty entry "
                   "counts), so files without an extension get entry " +
                   j + ": this command is never used"
             : "entry " + j +
                   " has the same extension and wins: this entry is never "
                   "used"});
    return true;
  }
  return false;
}

void addCommandFindings(const std::string& command,
                        std::vector<CheckFinding>* findings) {
  // An extension without a command is a valid entry, and the warnings below would make no sense
  // for it.
  if (command.empty()) return;
  // One warning at most: a command without a blank has no tail, so it could not hold a counted @
  // either.
  if (command.find(' ') == std::string::npos) {
    findings->push_back({Kind::kWarning,
                         "no blank in the command, so no program runs and "
                         "such files are scanned as they are"});
  } else if (tailOf(command).find('@') == std::string_view::npos) {
    findings->push_back({Kind::kWarning,
                         "no @: the archive's name goes in front of the "
                         "options"});
  }
}

// The uploads an entry serves, for a problem line.
std::string uploadsOf(int k, const std::string& extension) {
  // Tested before the extension, because the last entry serves unlisted types even when its own
  // extension is filled in.
  if (k == HostConfigRecord::kArchiverCount) {
    return "every upload of a type that no entry lists";
  }
  return extension.empty() ? "every upload without an extension"
                           : "every " + extension + " upload";
}

// An entry's program: its line, and a problem when a run would start it
// and cannot.
void checkArchiverProgram(CheckState& state, int k, const std::string& line,
                          bool reachable) {
  const HostConfigRecord& record = state.host->record;
  std::string extension = record.archiverExtension(k);
  std::string command = record.unpackCommand(k);
  // The sample upload merely fills the @ here; what counts is the program's name that comes out.
  UnpackCommand built = buildUnpackCommand(command, kSampleUpload);
  if (command.empty()) {
    state.say(line + ", no command, so such uploads are scanned as they are");
    return;
  }
  if (built.program.empty()) {
    state.say(line + ", no program");
    return;
  }
  std::string found;
  bool there = state.programFound(built.program, &found);
  state.say(line + ": program " + found);
  // The line above is printed in either case; a missing program becomes a problem only if some
  // upload can lead to it.
  if (there || !reachable) return;
  // The end of the text in found picks the error number and the hint: "not found" gives
  // kErrFileNotFound, anything else kErrAccessDenied. Whoever rewords what programFound gives must
  // keep this test in step.
  bool missing = found.ends_with("not found");
  state.problem("archiver " + std::to_string(k) + " (" + shown(extension) +
                "): program " + found + ": " + uploadsOf(k, extension) +
                " ends the run with " +
                std::to_string(missing ? kErrFileNotFound : kErrAccessDenied) +
                (missing ? notFoundHint(built.program) : ""));
}

// Prints the entry's own line first, through checkArchiverProgram or directly for an empty entry,
// and its findings after it.
void checkArchiverEntry(CheckState& state, int k) {
  const HostConfigRecord& record = state.host->record;
  std::string extension = record.archiverExtension(k);
  std::string command = record.unpackCommand(k);
  std::string line = "  archiver " + std::to_string(k) + ": ";
  if (extension.empty() && command.empty()) {
    line += "empty";
    if (k == HostConfigRecord::kArchiverCount) {
      line += ", so types that no entry lists are scanned as they are";
    }
    state.say(line);
    return;
  }
  line += shown(extension) + " \"" + command + "\"";
  // An entry that no extension can reach is never started, so what is
  // wrong with its command harms nothing.
  bool reachable = k == HostConfigRecord::kArchiverCount ||
                   (whyExtensionNeverMatches(extension).empty() &&
                    chooseArchiver(record, extension) == k);
  checkArchiverProgram(state, k, line, reachable);
  for (const CheckFinding& finding : archiverEntryFindings(record, k)) {
    // An unreachable entry's problem is lowered to a warning, since no upload can run into it.
    if (finding.kind == Kind::kProblem && reachable) {
      state.problem("archiver " + std::to_string(k) + " (" + shown(extension) +
                    "): " + finding.text);
    } else {
      // The text carries no entry number, so it relies on the entry's line having been printed
      // just before.
      state.warn(finding.text);
    }
  }
}

}  // namespace

// Gives the first reason that applies: ".zip" has lower case, ".ZIP" is longer than three
// characters, ".ZI" holds a dot. The words complete the sentence "the extension X ...". An empty
// extension passes every test, because files without one do match it.
std::string_view whyExtensionNeverMatches(std::string_view extension) {
  for (char c : extension) {
    if (isLowerCaseLetter(c)) return "has lower case";
  }
  if (extension.size() > 3) return "is longer than three characters";
  if (extension.find('.') != std::string_view::npos) return "holds a dot";
  if (extension.find(' ') != std::string_view::npos) return "holds a blank";
  return "";
}

std::vector<CheckFinding> archiverEntryFindings(const HostConfigRecord& record,
                                                int k) {
  std::vector<CheckFinding> findings;
  std::string extension = record.archiverExtension(k);
  std::string command = record.unpackCommand(k);
  // Must come before the other checks: a second empty entry would otherwise be reported as having
  // the same extension as the first.
  if (extension.empty() && command.empty()) return findings;
  addMisplacedAt(command, &findings);
  std::string_view never = whyExtensionNeverMatches(extension);
  if (!never.empty()) {
    findings.push_back(
        {Kind::kWarning,
         "the extension " + extension + " " + std::string(never) +
             ", so it never matches (extensions are compared in upper case, "
             "at most three characters)"});
  }
  // Runs without a command too, so a repeated extension is reported even if its entry does
  // nothing. The result is kept because "only files without one are unpacked with this command"
  // would contradict "this command is never used".
  bool shadowed = addShadowed(record, k, extension, &findings);
  if (extension.empty() && !command.empty() && !shadowed &&
      k != HostConfigRecord::kArchiverCount) {
    findings.push_back({Kind::kWarning,
                        "no extension: only files without one are unpacked "
                        "with this command"});
  }
  // The command alone decides; an extension by itself in this entry gives no warning.
  if (k == HostConfigRecord::kArchiverCount && !command.empty()) {
    findings.push_back(
        {Kind::kWarning,
         "entry 10 is filled: every type that no entry lists (.EXE, .TXT, "
         "...) is unpacked with it, and is judged damaged (120) when it "
         "fails"});
  }
  addCommandFindings(command, &findings);
  return findings;
}

void checkArchivers(CheckState& state) {
  // Entries count from 1, so the last one is kArchiverCount itself.
  for (int k = 1; k <= HostConfigRecord::kArchiverCount; ++k) {
    checkArchiverEntry(state, k);
  }
}

}  // namespace pellax
