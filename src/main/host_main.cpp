// pellax-host: makes and shows the host's files (config.ra, files.ra and the
// areas' file databases) for tests, the demo and sysops.
//
// Exit codes: 0 done (check: no problems), 1 check found problems, 2 bad
// command line or description, otherwise the DOS error number of a failed
// file operation.
#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/run_end.h"
#include "config/host_config.h"
#include "filebase/database_check.h"
#include "filebase/description_import.h"
#include "filebase/description_reset.h"
#include "host/host_description.h"
#include "host/host_show.h"
#include "host/host_writer.h"
#include "dos/entry_point.h"
#include "dos/env.h"

namespace {

// Shared by three outcomes: problems listed by check, an area past the end of files.ra, and a
// reset whose name has no record. In each the command line was well formed but the host's data
// gave a negative answer.
constexpr int kExitProblems = 1;
// Besides usage errors, make returns this for a description that does not parse and for a refused
// write into a drive's root.
constexpr int kExitBadInput = 2;

// A raw string, so the backslashes of the DOS paths stand as typed. A closing parenthesis directly
// followed by a double quote would end it early; the reverse order, as in the HEX example, is
// harmless.
constexpr std::string_view kUsage = R"(Usage:
  pellax-host make DESCRIPTION_FILE [--root-ok]
                                     write config.ra, files.ra and the areas'
                                     FDB<n>.HDR/.IDX/.TXT from a description;
                                     names every file written. Into a drive's
                                     root (RA unset, or RA=C:\) only with
                                     --root-ok
  pellax-host show                   show the file base, the archiver table
                                     and the areas, with native paths
  pellax-host files N                show area N's file records and
                                     descriptions
  pellax-host check N                check area N's file database (exit 0
                                     sound, 1 with one line per problem)
  pellax-host reset N NAME           undo the import of NAME's description in
                                     area N: both records point at no
                                     description again; the text stays in
                                     FDBN.TXT (exit 1: no record of NAME)
  pellax-host --help                 this text

config.ra and files.ra lie in the directory named by RA ("\" when unset);
the file database of area N in D\HDR\FDBN.HDR, D\IDX\FDBN.IDX and
D\TXT\FDBN.TXT, D being config.ra's file-base directory. DOS paths map
through PELLAX_DRIVE_<letter> as for pellax. Missing directories on the way
to these files are created; area directories are not.

Description file: one statement per line, words separated by blanks; a line
starting with "#" is a comment, blank lines are ignored (no comments after a
statement).
  filebase DIR               config.ra's file-base directory (once)
  archiver EXT [COMMAND]     next archiver entry (1..10); EXT "-" for an
                             empty extension; COMMAND is the rest of the
                             line; "archiver -" is an empty entry
  area [PATH]                next files.ra record (area 1 first); no PATH
                             gives an empty record
  file N NAME [TEXT]         next file record of area N in FDBN.HDR/.IDX;
                             without TEXT its offset is -1; TEXT is split at
                             "|" into description lines, appended to
                             FDBN.TXT as CR LF lines and 0x20 0x00
  file N NAME @OFFSET        a file record with that descriptionOffset and
                             no text
  raw config OFFSET HEX...   set bytes of the config.ra record
  raw area N OFFSET HEX...   set bytes of area N's files.ra record
  raw hdr N K OFFSET HEX...  set bytes of header record K (from 0) of area N
  raw idx N K OFFSET HEX...  the same in the index record
  raw text N HEX...          append bytes to FDBN.TXT at this point
HEX is words of hex digit pairs ("4142 43"). Unset bytes are 0; raw bytes
are set last. Every area with file lines or a path gets its three files.
Example:
  filebase C:\RA\FDB
  archiver ZIP /usr/bin/unzip -o -qq @
  area C:\FILES\UP
  file 1 NEW.ZIP
  file 1 OLD.ZIP A description line | second line)";

void writeLines(pellax::Env& env, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) env.writeConsole(line);
}

// Returns the exit code so that a caller can report and leave in one statement. areaArgument drops
// the result and signals through nullopt instead, so its callers return kExitBadInput themselves.
int badUsage(pellax::Env& env, std::string_view problem) {
  env.writeConsole("pellax-host: " + std::string(problem) +
                   " (pellax-host --help for usage)");
  return kExitBadInput;
}

// The area number that text gives in full (digits only, no sign); nullopt
// for anything else, a number too large for any type included.
std::optional<uint64_t> parseAreaNumber(std::string_view text) {
  uint64_t area = 0;
  const char* end = text.data() + text.size();
  // For an unsigned type from_chars takes no sign and skips no blanks, and a value too large comes
  // back as an error in ec. "12x" parses as 12 but leaves ptr at the "x", so the comparison with
  // end rejects it. "0" passes here; areaArgument refuses it.
  auto [ptr, ec] = std::from_chars(text.data(), end, area);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return area;
}

std::string withNative(pellax::Env& env, const std::string& dosPath) {
  return dosPath + " [" + env.nativePath(dosPath) + "]";
}

// The steps run from harmless to lasting: the root check, then reading and parsing, and writeHost
// last, so a refused root or a bad description leaves the host's files untouched.
int make(pellax::Env& env, const std::string& descriptionFile, bool rootOk) {
  const std::string ra = env.getVariable("RA");
  if (!rootOk && pellax::isDriveRoot(ra)) {
    // With an empty file name this is the directory and its separator, which is dropped for the
    // message. For a bare "\" that leaves nothing, so the backslash is put back. The result must
    // not be empty before the drop, as pop_back needs a character.
    std::string where = pellax::hostFilePath(env, "");
    where.pop_back();
    if (where.empty()) where = "\\";
    env.writeConsole(
        "pellax-host: " +
        std::string(ra.empty() ? "RA is not set, so"
                               : "RA names a drive's root:") +
        " config.ra and files.ra would be written into " +
        withNative(env, where) +
        "; set RA to the host's directory (RA='C:\\RA'), or add --root-ok "
        "to write them there; nothing was written");
    return kExitBadInput;
  }
  std::string text = pellax::readWholeFile(env, descriptionFile);
  pellax::HostDescription description;
  // Only the parser's own error is turned into exit code 2. What reading the description or
  // writing the host throws passes through to runEntryPoint in main.
  try {
    description = pellax::parseHostDescription(text, descriptionFile);
  } catch (const pellax::HostDescriptionError& error) {
    env.writeConsole(error.what());
    return kExitBadInput;
  }
  // writeHost returns its list before the loop starts, so if it throws, no "wrote" line appears at
  // all.
  for (const std::string& written : pellax::writeHost(env, description)) {
    env.writeConsole("pellax-host: wrote " + withNative(env, written));
  }
  return pellax::kExitNormal;
}

// nullopt means that the record itself is absent, which differs from a record holding -1, the
// offset of a file without a description; that one is printed as the number.
std::string offsetText(std::optional<int32_t> offset) {
  return offset ? std::to_string(*offset) : std::string("no record");
}

// Three outcomes: no record gives exit 1, a record already without a description gives 0, and a
// reset just made gives 0. Repeating a successful reset therefore still succeeds.
int reset(pellax::Env& env, uint16_t area, const std::string& name) {
  std::string database = pellax::fileDatabaseName(area);
  std::string base = pellax::readFileBaseDirectory(env);
  pellax::DescriptionReset done =
      pellax::resetDescription(env, base, database, name);
  // An empty name in the result is the sign that no record matched; the later messages print
  // done.name rather than the argument, so they depend on this test coming first.
  if (done.name.empty()) {
    env.writeConsole("pellax-host: " + name + " has no record in area " +
                     std::to_string(area) + "'s database (" +
                     pellax::headerFilePath(base, database) + "); nothing " +
                     "was changed");
    return kExitProblems;
  }
  // These are the offsets from before the reset, used by both messages below, for example "header
  // offset 120, index offset 120"; the second message adds the new value, -1.
  std::string was = "header offset " + offsetText(done.headerOffset) +
                    ", index offset " + offsetText(done.indexOffset);
  if (!done.changed) {
    env.writeConsole("pellax-host: " + done.name + " of area " +
                     std::to_string(area) + " has no description (" + was +
                     "); nothing was changed");
    return pellax::kExitNormal;
  }
  env.writeConsole(
      "pellax-host: " + done.name + " of area " + std::to_string(area) +
      ": description reset to none (" + was + ", now -1) in " +
      pellax::headerFilePath(base, database) + " and " +
      pellax::indexFilePath(base, database) + "; its text stays " + "in " +
      pellax::textFilePath(base, database) + ", pointed at by no record");
  return pellax::kExitNormal;
}

// The area number of a command: given (the argument count is right) and 1
// to the last area. nullopt once the usage line has said why not: takes,
// what the command takes, or that the number is past the last area.
std::optional<uint16_t> areaArgument(pellax::Env& env, const std::string& text,
                                     bool given, const std::string& takes) {
  std::optional<uint64_t> number;
  // A wrong argument count leaves number empty, so it ends in the same usage line as text that is
  // no number, or as area 0.
  if (given) number = parseAreaNumber(text);
  if (!number || *number < 1) {
    badUsage(env, takes);
    return std::nullopt;
  }
  // Compared at 64 bits, before the cast to uint16_t: cast first, 65537 would wrap to 1 and the
  // command would work on the wrong area.
  if (*number > static_cast<uint64_t>(pellax::kLastArea)) {
    badUsage(env, "area " + text + " is past " +
                      std::to_string(pellax::kLastArea) + ", the last area");
    return std::nullopt;
  }
  return static_cast<uint16_t>(*number);
}

int check(pellax::Env& env, uint16_t area) {
  // An area past the end of files.ra has no database to look at.
  std::unique_ptr<pellax::File> areas = env.openFile(
      pellax::hostFilePath(env, "files.ra"), pellax::OpenMode::kRead);
  // The division rounds down, so an incomplete record at the end is not counted. Areas count from
  // 1, so with 3 records area 3 is accepted and area 4 is refused.
  const uint64_t count = areas->size() / pellax::FileAreaRecord::kSize;
  areas->close();
  if (area > count) {
    env.writeConsole("area " + std::to_string(area) +
                     " does not exist: " + "files.ra holds " +
                     std::to_string(count) + (count == 1 ? " area" : " areas"));
    return kExitProblems;
  }
  std::string name = pellax::fileDatabaseName(area);
  std::vector<std::string> problems =
      pellax::checkFileDatabase(env, pellax::readFileBaseDirectory(env), name);
  writeLines(env, problems);
  // The problem lines are the whole output in this case; the database's name is printed only when
  // the list is empty.
  if (!problems.empty()) return kExitProblems;
  env.writeConsole(name + ": no problems found");
  return pellax::kExitNormal;
}

// Picks the command by its exact, case-sensitive first word. Each branch checks its argument count
// before it indexes args, and returns the exit code of the process.
int run(pellax::Env& env, const std::vector<std::string>& args) {
  const std::string kAreas = std::to_string(pellax::kLastArea);
  if (args.empty()) return badUsage(env, "missing command");
  const std::string& verb = args[0];
  if (verb == "--help" || verb == "-h") {
    env.writeConsole(kUsage);
    return pellax::kExitNormal;
  }
  if (verb == "make") {
    // The option counts only as the third and last word: "make FILE --root-ok" is accepted, while
    // "make --root-ok FILE" gets the usage line.
    bool rootOk = args.size() == 3 && args[2] == "--root-ok";
    if (args.size() != 2 && !rootOk) {
      return badUsage(env, "make takes one file (and --root-ok)");
    }
    return make(env, args[1], rootOk);
  }
  if (verb == "show") {
    if (args.size() != 1) return badUsage(env, "show takes no arguments");
    writeLines(env, pellax::hostReport(env));
    return pellax::kExitNormal;
  }
  if (verb == "files" || verb == "check") {
    // The size is tested twice on purpose: the first test keeps args[1] from being read when it is
    // not there, the second tells areaArgument that the count was wrong. reset does the same with
    // three words.
    std::optional<uint16_t> area =
        areaArgument(env, args.size() == 2 ? args[1] : "", args.size() == 2,
                     verb + " takes one area number (1 to " + kAreas + ")");
    if (!area) return kExitBadInput;
    if (verb == "check") return check(env, *area);
    writeLines(env, pellax::fileReport(env, *area));
    return pellax::kExitNormal;
  }
  if (verb == "reset") {
    std::optional<uint16_t> area =
        areaArgument(env, args.size() == 3 ? args[1] : "", args.size() == 3,
                     std::string("reset takes an area number (1 to ") + kAreas +
                         ") and a file name");
    if (!area) return kExitBadInput;
    return reset(env, *area, args[2]);
  }
  return badUsage(env, "unknown command \"" + verb + "\"");
}

}  // namespace

int main(int argc, char** argv) {
  pellax::Env* env = pellax::Env::Default();
  // The argument vector is built and run is called inside the lambda, so that an exception from
  // either arises under runEntryPoint and not in main. argv + 1 leaves out the program's name,
  // which makes args[0] the command.
  return pellax::runEntryPoint(*env, [&] {
    return run(*env, std::vector<std::string>(argv + 1, argv + argc));
  });
}
