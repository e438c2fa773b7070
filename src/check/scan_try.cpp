// Through the run's scan step (runScanner), each try in a directory of its
// own standing for the work directory, with an upload beside it: a harmless
// file must give exit code 0; the EICAR test file, the same in a
// subdirectory (where unpackers put things) and, unless SCANUPLOAD NO, the
// same as the upload itself must give another; each file written just
// before its scan and removed right after. With RAWSCANNER, its clamd is
// given uploads alone, whole, as a run gives it large ZIPs: a harmless one
// must pass, the EICAR test file must be caught, and a ZIP that holds the
// test file deflated is caught only by a clamd that unpacks archives, which
// costs a second unpack of every such upload (a warning: no verdict is
// lost, so a run goes on with it).
#include "check/scan_try.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/native_path.h"
#include "base/stored_zip.h"
#include "base/text.h"
#include "check/check_report.h"
#include "check/sections.h"
#include "tools/run_program.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

// The EICAR test file, each byte XORed with kEicarKey.
constexpr unsigned char kEicarKey = 0x5A;
constexpr std::array<unsigned char, 68> kEicarMasked = {
    0x02, 0x6F, 0x15, 0x7B, 0x0A, 0x7F, 0x1A, 0x1B, 0x0A, 0x01, 0x6E, 0x06,
    0x0A, 0x00, 0x02, 0x6F, 0x6E, 0x72, 0x0A, 0x04, 0x73, 0x6D, 0x19, 0x19,
    0x73, 0x6D, 0x27, 0x7E, 0x1F, 0x13, 0x19, 0x1B, 0x08, 0x77, 0x09, 0x0E,
    0x1B, 0x14, 0x1E, 0x1B, 0x08, 0x1E, 0x77, 0x1B, 0x14, 0x0E, 0x13, 0x0C,
    0x13, 0x08, 0x0F, 0x09, 0x77, 0x0E, 0x1F, 0x09, 0x0E, 0x77, 0x1C, 0x13,
    0x16, 0x1F, 0x7B, 0x7E, 0x12, 0x71, 0x12, 0x70};

constexpr std::string_view kHarmlessContent =
    "PELLAX setup check: a harmless text file.\r\n";

// One try: a work directory of its own holding file (a path below it) and
// an upload beside it, each with its content.
struct ScanTry {
  std::string_view label;
  std::string_view directory;  // below the scratch directory
  std::string file;
  std::string_view fileContent;
  std::string upload;
  std::string_view uploadContent;
  bool mustFlag;  // the word must not be 0
};

// The scanner's command tail for the directory under test, built as a run
// builds it for the work directory. The options as a run passes them: its
// tail keeps its first 126 characters. The directory under test is the
// scanner's current directory and is named ".", which is never longer than
// WORKDIR, so the check's options are never cut more than a run's.
std::string scannerTailFor(const ProgramSettings& settings) {
  std::string runTail = firstChars(settings.scannerTail, kMaxCommandTail);
  std::string options =
      runTail.substr(std::min(runTail.size(), settings.workDir.size() + 5));
  return ".\\*.* " + options;
}

void place(Env& env, const std::string& path, std::string_view content) {
  std::unique_ptr<File> out = env.openFile(path, OpenMode::kCreate);
  out->write(content.data(), content.size());
  out->close();
}

// Places the try's files, scans them with the run's own scan step and
// removes them again; fatal as the scan step is.
ScanResult scanPlaced(CheckState& state, const ProgramSettings& settings,
                      const ScanTry& scan) {
  Env& env = state.env();
  const std::string base = state.scratch() + "/" + std::string(scan.directory);
  const std::string work = base + "/WORK";
  const std::string file = work + "/" + scan.file;
  const std::string upload = base + "/UP/" + scan.upload;
  env.makeDirectory(base);
  env.makeDirectory(work);
  env.makeDirectory(base + "/UP");
  if (std::string directory(nativeDirectoryPart(file)); directory != work) {
    env.makeDirectory(directory);
  }
  auto removeBoth = [&] {
    for (const std::string& path : {file, upload}) {
      if (env.isPlainFile(path)) env.deleteFile(path);
    }
  };
  try {
    place(env, file, scan.fileContent);
    place(env, upload, scan.uploadContent);
    // A program scanner is started in the try's directory and given it as
    // "."; clamd is given its full path.
    ProgramSettings trial = settings;
    if (isClamdScanner(trial.scannerProgram)) {
      trial.workDir = work;
    } else {
      // assign(n, c): GCC 12's -Wrestrict misreads = "." at -O2.
      trial.workDir.assign(1, '.');
      trial.scannerTail = scannerTailFor(state.settings);
    }
    ScanResult result = scanFiles(env, trial, upload, work);
    removeBoth();
    return result;
  } catch (const RunEnd&) {
    removeBoth();
    throw;
  }
}

// The problem for a try whose result is not the one wanted.
std::string wrongWordProblem(const ProgramSettings& settings,
                             const ScanTry& scan, const ScanResult& result) {
  if (!scan.mustFlag && result.kind == ScanResult::Kind::kFailed &&
      clamdServerListOf(settings.scannerProgram)) {
    return "the clamd server " + settings.scannerProgram.substr(6) +
           " does not answer as it must (the line above says why): the "
           "files it would get go to the next server, and with none left "
           "are not scanned (122); is clamd running there, with TCPSocket "
           "and TCPAddr naming that port and address?";
  }
  if (scan.mustFlag && result.word != 0) {
    return "the scanner could not judge the EICAR test file (exit code " +
           std::to_string(result.word) +
           "; the line above says why): every upload would be judged not "
           "scanned (122)";
  }
  if (!scan.mustFlag) {
    return "the scanner gives exit code " + std::to_string(result.word) +
           " for a harmless file: every upload would be judged " +
           (result.kind == ScanResult::Kind::kFailed ? "not scanned (122)"
                                                     : "infected (121)") +
           "; look at its options and its signature database";
  }
  if (scan.file.find('/') != std::string::npos) {
    return "the scanner gives exit code 0 for the EICAR test file in a "
           "subdirectory: it does not look into the directories that "
           "unpackers make (clamscan needs -r)";
  }
  if (scan.fileContent == kHarmlessContent) {
    return "the scanner gives exit code 0 for the EICAR test file as the "
           "upload itself: an upload that its unpacker leaves unread passes "
           "unjudged (does it take a second path? if not, SCANUPLOAD NO)";
  }
  return "the scanner gives exit code 0 for the EICAR test file: it finds "
         "nothing, so every upload would pass (are its signatures loaded?)";
}

// Says the exit code and whether it is the one wanted. True when it is;
// false (and a problem) when it is not or the scanner could not be started,
// since later tries would then show nothing.
bool scanOnce(CheckState& state, const ProgramSettings& settings,
              const ScanTry& scan) {
  ScanResult result;
  try {
    result = scanPlaced(state, settings, scan);
  } catch (const RunEnd& failure) {
    if (failure.exitCode() == kExitInterrupted) throw;
    state.say("  " + std::string(scan.label) +
              ": the scanner cannot be started");
    state.problem("the scanner cannot be started: " + reportText(failure));
    return false;
  }
  const uint16_t word = result.word;
  // PELLAX's own clamd clients tell a failure from an alarm: only an alarm
  // catches the test file.
  bool flagged = scan.mustFlag && isClamdScanner(settings.scannerProgram)
                     ? result.kind == ScanResult::Kind::kAlarm
                     : word != 0;
  std::string verdict =
      flagged == scan.mustFlag
          ? (scan.mustFlag ? "caught, as it must be" : "passed, as it must be")
          : (scan.mustFlag ? "NOT caught" : "NOT passed");
  state.say("  " + std::string(scan.label) + ": exit code " +
            std::to_string(word) + ", " + verdict);
  if (flagged == scan.mustFlag) return true;
  state.problem(wrongWordProblem(settings, scan, result));
  return false;
}

// The tries with these settings: a harmless file, the EICAR test file, the
// same in a subdirectory and as the upload itself; they stop at the first
// one that goes wrong.
void tryWith(CheckState& state, const ProgramSettings& settings,
             bool withUpload) {
  const std::string eicar = eicarTestFile();
  const ScanTry tries[] = {
      {"a harmless file", "HARMLESS", "HARMLESS.TXT", kHarmlessContent,
       "UPLOAD.TXT", kHarmlessContent, /*mustFlag=*/false},
      {"the EICAR test file", "EICAR", "EICAR.COM", eicar, "UPLOAD.TXT",
       kHarmlessContent, /*mustFlag=*/true},
      {"the EICAR test file in a subdirectory", "NESTED", "INNER/EICAR.COM",
       eicar, "UPLOAD.TXT", kHarmlessContent, /*mustFlag=*/true},
  };
  for (const ScanTry& scan : tries) {
    if (!scanOnce(state, settings, scan)) return;
  }
  if (!withUpload) {
    state.say(
        "  the EICAR test file as the upload itself: not tried (SCANUPLOAD "
        "NO: the scanner is not given the upload)");
    return;
  }
  scanOnce(state, settings,
           {"the EICAR test file as the upload itself", "UPLOAD",
            "HARMLESS.TXT", kHarmlessContent, "EICAR.COM", eicar,
            /*mustFlag=*/true});
}

// SCANNER clamd:tcp://...: the tries on every server alone, so that one
// that fails is named and never hidden by the next one taking over.
void tryEveryServer(CheckState& state) {
  std::vector<ClamdServer> servers;
  std::string why;
  if (!clamdServersOf(state.settings, &servers, &why)) return;
  for (const ClamdServer& server : servers) {
    state.say("scanner test in " + state.scratch() +
              " (removed afterwards), as a run scans, each try's directory "
              "standing for the work directory: clamd at " +
              server.text + " alone");
    ProgramSettings one = state.settings;
    one.scannerProgram = "clamd:" + server.text;
    one.scannerFirstServer = 0;
    tryWith(state, one, /*withUpload=*/true);
  }
}

// One upload given alone to RAWSCANNER's clamd, written just before and
// removed right after; fatal as the scan step is.
ScanResult scanRawPlaced(CheckState& state, const std::string& name,
                         const std::string& content) {
  Env& env = state.env();
  const std::string base = state.scratch() + "/RAW";
  const std::string upload = base + "/" + name;
  if (!env.directoryExists(base)) env.makeDirectory(base);
  try {
    place(env, upload, content);
    ScanResult result = scanWholeUpload(env, state.settings, upload);
    env.deleteFile(upload);
    return result;
  } catch (const RunEnd&) {
    if (env.isPlainFile(upload)) env.deleteFile(upload);
    throw;
  }
}

void tryRawScanner(CheckState& state) {
  const ProgramSettings& settings = state.settings;
  const std::string line = "RAWSCANNER " + settings.rawScannerProgram;
  state.say("second clamd test (" + line +
            "), each file given alone as an upload, as a run gives it a "
            "large ZIP whole:");
  const std::string eicar = eicarTestFile();
  struct RawTry {
    std::string_view label;
    std::string name;
    std::string content;
  };
  const RawTry tries[] = {
      {"a harmless file", "HARMLESS.TXT", std::string(kHarmlessContent)},
      {"the EICAR test file", "EICAR.COM", eicar},
      {"a ZIP that holds the EICAR test file deflated", "EICAR.ZIP",
       storedZip({{"EICAR.COM", eicar, 0, /*deflated=*/true}})},
  };
  for (const RawTry& one : tries) {
    ScanResult result;
    try {
      result = scanRawPlaced(state, one.name, one.content);
    } catch (const RunEnd& failure) {
      if (failure.exitCode() == kExitInterrupted) throw;
      state.say("  " + std::string(one.label) + ": cannot be scanned");
      state.problem("the second clamd cannot be reached: " +
                    reportText(failure));
      return;
    }
    const bool caught = result.kind == ScanResult::Kind::kAlarm;
    const std::string said = "  " + std::string(one.label) + ": exit code " +
                             std::to_string(result.word);
    if (result.kind == ScanResult::Kind::kFailed) {
      state.say(said + ", not judged");
      state.problem("the second clamd (" + line +
                    ") could not judge a file (the line above says why): "
                    "every large ZIP upload would be judged not scanned "
                    "(122); is it running, and does " +
                    line + " name its socket or its servers?");
      return;
    }
    if (one.name == "EICAR.ZIP") {
      state.say(said + (caught ? ", caught: it unpacks archives"
                               : ", passed: it does not unpack archives, as "
                                 "it must"));
      if (caught) {
        state.warn("the second clamd (" + line +
                   ") unpacks archives: set ScanArchive no in its "
                   "clamd.conf, or the upload is read twice (every verdict "
                   "stays, but a large ZIP costs two unpacks)");
      }
      continue;
    }
    const bool wanted = caught == (one.name == "EICAR.COM");
    state.say(
        said + ", " +
        (wanted ? (caught ? "caught, as it must be" : "passed, as it must be")
                : (caught ? "NOT passed" : "NOT caught")));
    if (wanted) continue;
    state.problem(caught ? "the second clamd (" + line +
                               ") finds a virus in a harmless file: every "
                               "large ZIP upload would be judged infected "
                               "(121)"
                         : "the second clamd (" + line +
                               ") finds nothing in the EICAR test file: a "
                               "virus in a large ZIP's own bytes would pass "
                               "(are its signatures loaded?)");
    return;
  }
}

// SCANNER's tries, as a run scans.
void tryConfiguredScanner(CheckState& state) {
  const ProgramSettings& settings = state.settings;
  if (clamdServerListOf(settings.scannerProgram)) {
    tryEveryServer(state);
    return;
  }
  std::optional<std::string> socket = clamdSocketOf(settings.scannerProgram);
  bool withUpload = socket || settings.scanUpload;
  state.say(
      "scanner test in " + state.scratch() +
      " (removed afterwards), as a run scans, each try's directory standing "
      "for the work directory: " +
      (socket ? "clamd at " + state.mapped(*socket)
              : settings.scannerProgram + " .\\*.*" +
                    (withUpload ? " UPLOAD" : "") +
                    scannerTailFor(settings).substr(5)));
  tryWith(state, settings, withUpload);
}

}  // namespace

std::string eicarTestFile() {
  std::string bytes;
  for (unsigned char masked : kEicarMasked) {
    bytes.push_back(static_cast<char>(masked ^ kEicarKey));
  }
  return bytes;
}

void tryScanner(CheckState& state) {
  if (!state.settingsRead || !state.scannerReady || !state.inWorkDirectory) {
    state.say("scanner test: skipped (no scanner a run could start)");
    return;
  }
  tryConfiguredScanner(state);
  std::string refused;  // told by the confinement section
  if (!state.settings.rawScannerProgram.empty() &&
      rawScannerAdmitted(state.settings, &refused)) {
    tryRawScanner(state);
  }
}

}  // namespace pellax
