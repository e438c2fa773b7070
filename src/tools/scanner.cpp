/*
 * Scans an upload and the unpacked files and turns the answer into a ScanResult: a word, a kind
 * and the signatures found. scanFiles chooses the way by the text of scannerProgram: a clamd
 * server list, a clamd socket or a program to start. A program's output runs through FoundLines as
 * it arrives, and programScanKind weighs its signatures before its word; for clamd the word alone
 * sets the kind. scanWholeUpload takes the same path with the RAWSCANNER setting, and combinedScan
 * merges two results. The admission functions check the settings alone and start no scan.
 */
#include "tools/scanner.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

#include "base/case_fold.h"
#include "base/run_end.h"
#include "config/settings.h"
#include "dos/dos_error.h"
#include "tools/clamd_client.h"
#include "tools/limit_alert.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

// A native path as a program argument of its own: never one that reads as
// an option.
std::string pathArgument(Env& env, std::string_view dosPath,
                         const KnownPaths& known) {
  std::string native = nativePathOf(env, dosPath, known);
  // Without a mapping the DOS path is passed as written. A relative native path gets ./ in front:
  // -a.zip becomes ./-a.zip, while /w/a.zip stays as it is.
  if (native.empty()) return std::string(dosPath);
  return native[0] == '/' ? native : "./" + native;
}

// The scanner program's word. It is started once, as
//   PROGRAM WORKDIR UPLOAD OPTIONS
// the tail's words up to the end of the work directory's pattern, then the
// upload's own path (unless SCANUPLOAD NO), then the rest of the tail's
// words. The tail is cut at 126 characters as every tail is; the upload is
// an argument of its own beside it, so it never pushes the options past the
// cut, and a blank in its native path never splits it.
ScanResult runScannerProgram(Env& env, const ProgramSettings& settings,
                             std::string_view upload,
                             const std::string& nativeDirectory,
                             const KnownPaths& known) {
  std::string_view tail = settings.scannerTail;
  // The extra widens the cut here, but tailArguments cuts each part at 126 again. With an extra of
  // 10 and a 20-character pattern, 136 characters are kept, and the 116 after the pattern pass
  // whole.
  tail = tail.substr(0, static_cast<size_t>(static_cast<int>(kMaxCommandTail) +
                                            settings.scannerTailExtra));
  std::string target = settings.workDir + "\\*.*";
  // For C:\WORK the pattern C:\WORK\*.* is 11 characters, so the tail "C:\WORK\*.* -r" splits into
  // the pattern and " -r". A tail that does not begin with exactly this text splits at 0, and the
  // upload then comes first.
  size_t split = tail.substr(0, target.size()) == target ? target.size() : 0;
  std::vector<std::string> args =
      tailArguments(env, tail.substr(0, split), known);
  if (settings.scanUpload && !upload.empty()) {
    args.push_back(pathArgument(env, upload, known));
  }
  for (std::string& option : tailArguments(env, tail.substr(split))) {
    args.push_back(std::move(option));
  }
  ErrorNote origin("the SCANNER line of " + settingsFilePath(env) +
                   " names it");
  FoundLines found;
  // The watcher holds found by reference, which works because the run is waited for: found
  // outlives the calls made to it.
  ProgramRun run = runScannerWith(
      env, settings.scannerProgram, std::move(args), nativeDirectory,
      [&found](std::string_view bytes) { found.add(bytes); });
  // Has to come after the run and before signatures() is read, or a last line without a line feed
  // would be lost.
  found.finish();
  ScanResult result;
  result.word = run.word;
  result.timedOut = run.timedOut;
  result.signatures = found.signatures();
  result.kind = programScanKind(run.word, run.timedOut, settings.scanErrorCodes,
                                result.signatures);
  return result;
}

constexpr std::string_view kClamdForm = "clamd:";

// A word of PELLAX's clamd clients as a result kind: 1 an alarm, any other
// but 0 could not judge.
ScanResult::Kind clamdScanKind(uint16_t word) {
  return word == 0   ? ScanResult::Kind::kClean
         : word == 1 ? ScanResult::Kind::kAlarm
                     : ScanResult::Kind::kFailed;
}

// SCANNER clamd:tcp://...: a list a run refuses ends the run here too (99),
// should a caller come this far with it.
ScanResult scanWithServers(Env& env, const ProgramSettings& settings,
                           std::string_view upload) {
  ClamdTcpScan scan;
  std::string why;
  if (!clamdServersOf(settings, &scan.servers, &why)) {
    throw RunEnd(kExitBadSettings, "PELLAX: " + why + " (" +
                                       settingsFilePath(env) +
                                       "); nothing was done");
  }
  scan.firstServer = static_cast<size_t>(settings.scannerFirstServer);
  scan.directory = settings.workDir;
  scan.upload = std::string(upload);
  scan.timeoutSeconds = static_cast<unsigned>(settings.timeoutSeconds);
  ScanResult result;
  result.word = scanWithClamdTcp(env, scan, &result.signatures);
  result.kind = clamdScanKind(result.word);
  return result;
}

}  // namespace

bool isClamdScanner(std::string_view scannerProgram) {
  return foldedStartsWith(scannerProgram, kClamdForm);
}

std::vector<std::string> clamdSocketsOf(Env& env,
                                        const ProgramSettings& settings) {
  std::vector<std::string> sockets;
  // SCANNER first, then RAWSCANNER; a program, a server list and a bare clamd: add nothing, and
  // the same socket named twice is listed twice.
  for (const std::string* program :
       {&settings.scannerProgram, &settings.rawScannerProgram}) {
    std::optional<std::string> socket = clamdSocketOf(*program);
    if (socket && !socket->empty()) sockets.push_back(env.nativePath(*socket));
  }
  return sockets;
}

std::optional<std::string> clamdServerListOf(std::string_view scannerProgram) {
  if (!isClamdScanner(scannerProgram)) return std::nullopt;
  std::string_view rest = scannerProgram.substr(kClamdForm.size());
  if (!foldedStartsWith(rest, "tcp://")) return std::nullopt;
  return std::string(rest);
}

// Three answers to tell apart: no value for a program or a server list, an empty string for a bare
// clamd:, and otherwise the path. Callers must check for the empty one themselves.
std::optional<std::string> clamdSocketOf(std::string_view scannerProgram) {
  if (!isClamdScanner(scannerProgram) || clamdServerListOf(scannerProgram)) {
    return std::nullopt;
  }
  return std::string(scannerProgram.substr(kClamdForm.size()));
}

// Addresses are compared as text, so an address must be spelled the same way in both places to
// match.
bool scanNetAllows(const ProgramSettings& settings,
                   const std::string& address) {
  return settings.scanNet ||
         std::find(settings.scanNetHosts.begin(), settings.scanNetHosts.end(),
                   address) != settings.scanNetHosts.end();
}

bool scannerNetworkAdmitted(const ProgramSettings& settings, std::string* why) {
  // The checks run from the SCANNET line itself to the servers, and the first refusal sets why; on
  // success why is left alone.
  if (!settings.scanNetRefused.empty()) {
    *why = "SCANNET names \"" + clamdShown(settings.scanNetRefused) +
           "\", which is no IP address; write SCANNET YES, or the addresses "
           "of the clamd servers (SCANNET 10.0.0.5 ::1)";
    return false;
  }
  const bool tcp = clamdServerListOf(settings.scannerProgram).has_value();
  const bool rawTcp = clamdServerListOf(settings.rawScannerProgram).has_value();
  if (!settings.scanNetHosts.empty() && !tcp && !rawTcp) {
    *why =
        "SCANNET names hosts, to which only PELLAX's own clamd client "
        "(SCANNER clamd:tcp://HOST:PORT) can be held; a scanner program "
        "that uses TCP needs SCANNET YES";
    return false;
  }
  if (!rawScannerAdmitted(settings, why)) return false;
  if (!tcp) return true;
  std::vector<ClamdServer> servers;
  return clamdServersOf(settings, &servers, why);
}

namespace {

// The servers of the line key ("SCANNER", "RAWSCANNER") whose program is
// given, as clamdServersOf takes SCANNER's; its refusals name that line.
bool clamdServersIn(const ProgramSettings& settings, std::string_view key,
                    std::string_view program, std::vector<ClamdServer>* servers,
                    std::string* why) {
  const std::string line(key);
  std::optional<std::string> list = clamdServerListOf(program);
  if (!list) {
    *why = line + " names no clamd:tcp:// server";
    return false;
  }
  std::string fault;
  if (!parseClamdServers(*list, servers, &fault)) {
    *why = line + " clamd:" + clamdShown(*list) + ": " + fault;
    return false;
  }
  for (const ClamdServer& server : *servers) {
    if (scanNetAllows(settings, server.address)) continue;
    *why = line + " names the clamd server " + server.text +
           ", whose host SCANNET does not allow; name it on the SCANNET line "
           "(SCANNET " +
           server.address + ")";
    // One server that SCANNET does not allow refuses the whole list; the parsed servers are
    // removed so that the caller is not left with a usable list.
    servers->clear();
    return false;
  }
  return true;
}

}  // namespace

bool rawScannerAdmitted(const ProgramSettings& settings, std::string* why) {
  const std::string& raw = settings.rawScannerProgram;
  if (raw.empty()) return true;
  const std::string line = "RAWSCANNER " + clamdShown(raw);
  std::optional<std::string> socket = clamdSocketOf(raw);
  // A server list or a non-empty socket passes. A program path gives no socket and a bare clamd:
  // an empty one; both are refused.
  if (!clamdServerListOf(raw) && (!socket || socket->empty())) {
    *why = line +
           " names no clamd; give the socket or the servers of a clamd "
           "whose clamd.conf says ScanArchive no (RAWSCANNER "
           "clamd:/run/clamav-raw/clamd.ctl, or RAWSCANNER "
           "clamd:tcp://HOST:PORT)";
    return false;
  }
  if (!isClamdScanner(settings.scannerProgram)) {
    *why = line +
           " is for SCANNER clamd: (by its socket or over TCP), which "
           "judges the unpacked files; remove the RAWSCANNER line, or set "
           "SCANNER clamd:";
    return false;
  }
  std::vector<ClamdServer> servers;
  return !clamdServerListOf(raw) ||
         clamdServersIn(settings, "RAWSCANNER", raw, &servers, why);
}

bool clamdServersOf(const ProgramSettings& settings,
                    std::vector<ClamdServer>* servers, std::string* why) {
  return clamdServersIn(settings, "SCANNER", settings.scannerProgram, servers,
                        why);
}

// A worked line: "/w/a: b.zip: Eicar FOUND" loses its line end, then " FOUND", and what follows
// the last ": " is Eicar. The search runs from the end because the path may itself hold ": ". An
// empty string means that the line names no signature.
std::string foundSignatureOf(std::string_view line) {
  constexpr std::string_view kFound = " FOUND";
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  if (line.size() <= kFound.size() ||
      line.substr(line.size() - kFound.size()) != kFound) {
    return "";
  }
  line.remove_suffix(kFound.size());
  size_t colon = line.rfind(": ");
  if (colon == std::string_view::npos || colon == 0) return "";
  std::string_view name = line.substr(colon + 2);
  if (name.empty() || name.find(' ') != std::string_view::npos) return "";
  return std::string(name);
}

namespace {

bool anyVirus(const std::vector<std::string>& signatures) {
  return std::any_of(
      signatures.begin(), signatures.end(),
      [](const std::string& name) { return !isLimitAlert(name); });
}

}  // namespace

bool ScanResult::namedVirus() const { return anyVirus(signatures); }

ScanResult::Kind programScanKind(uint16_t word, bool timedOut,
                                 const std::vector<uint16_t>& scanErrorCodes,
                                 const std::vector<std::string>& signatures) {
  // Comes first so that a virus named before a time-out, or beside a listed error code, still
  // counts as an alarm.
  if (anyVirus(signatures)) return ScanResult::Kind::kAlarm;
  // A file past a limit was not read whole, whatever the word says.
  if (word == 0) {
    return signatures.empty() ? ScanResult::Kind::kClean
                              : ScanResult::Kind::kFailed;
  }
  // A listed code is a normal end's status: a signal's word (high byte set)
  // never matches one.
  if (timedOut || std::find(scanErrorCodes.begin(), scanErrorCodes.end(),
                            word) != scanErrorCodes.end()) {
    return ScanResult::Kind::kFailed;
  }
  // What remains is a nonzero word that is not listed: with only 2 listed, 1 is an alarm, and so
  // is 0x209, the word of a program killed by signal 9 without a time-out.
  return ScanResult::Kind::kAlarm;
}

void FoundLines::add(std::string_view bytes) {
  // Output arrives in pieces that may end in mid-line, so pending_ carries the unfinished line
  // from one call to the next.
  for (char c : bytes) {
    if (c == '\n') {
      line(pending_);
      pending_.clear();
      continue;
    }
    // A line's signature stands at its end: of a line longer than any
    // path, the end is kept.
    if (pending_.size() >= 2 * kKeptLine) pending_.erase(0, kKeptLine);
    // Added after the trim, so pending_ never holds more than 2 * kKeptLine characters, of which a
    // trim leaves the newest kKeptLine.
    pending_ += c;
  }
}

void FoundLines::finish() {
  // The last line of output may lack its line feed. Clearing afterwards makes a second call do
  // nothing.
  if (!pending_.empty()) line(pending_);
  pending_.clear();
}

void FoundLines::line(std::string_view text) {
  std::string name = foundSignatureOf(text);
  if (name.empty()) return;
  // Each name is kept once, in the order of first appearance, however many files carry it.
  if (std::find(signatures_.begin(), signatures_.end(), name) ==
      signatures_.end()) {
    signatures_.push_back(std::move(name));
  }
}

ScanResult scanWholeUpload(Env& env, const ProgramSettings& settings,
                           std::string_view upload) {
  ProgramSettings raw = settings;
  // scanFiles chooses its way by scannerProgram, so the raw setting is put in its place, in a
  // copy; when it is empty, scanFiles ends the run as for a missing scanner.
  raw.scannerProgram = settings.rawScannerProgram;
  raw.workDir.clear();  // no directory: the upload alone
  return scanFiles(env, raw, upload);
}

ScanResult combinedScan(const ScanResult& first, const ScanResult& second) {
  ScanResult both;
  for (const ScanResult* scan : {&first, &second}) {
    for (const std::string& name : scan->signatures) {
      if (std::find(both.signatures.begin(), both.signatures.end(), name) ==
          both.signatures.end()) {
        both.signatures.push_back(name);
      }
    }
    both.timedOut = both.timedOut || scan->timedOut;
  }
  auto either = [&](ScanResult::Kind kind) {
    return first.kind == kind || second.kind == kind;
  };
  // An alarm outranks a failure, and a failure outranks clean: clean with failed gives failed,
  // failed with alarm gives alarm. A virus named in either list makes an alarm even if neither
  // kind says so.
  both.kind = either(ScanResult::Kind::kAlarm) || both.namedVirus()
                  ? ScanResult::Kind::kAlarm
              : either(ScanResult::Kind::kFailed) ? ScanResult::Kind::kFailed
                                                  : ScanResult::Kind::kClean;
  // The word is made anew from the kind: an alarm whose program gave 40 becomes 1 here.
  both.word = both.kind == ScanResult::Kind::kAlarm    ? 1
              : both.kind == ScanResult::Kind::kFailed ? 2
                                                       : 0;
  return both;
}

uint16_t runScanner(Env& env, const ProgramSettings& settings,
                    std::string_view upload, const std::string& nativeDirectory,
                    const KnownPaths& known) {
  return scanFiles(env, settings, upload, nativeDirectory, known).word;
}

ScanResult scanFiles(Env& env, const ProgramSettings& settings,
                     std::string_view upload,
                     const std::string& nativeDirectory,
                     const KnownPaths& known) {
  if (settings.scannerProgram.empty()) {
    throw RunEnd(kErrFileNotFound,
                 "error 2 (file not found): no scanner is set; "
                 "give SCANNER in PELLAX.CFG, or NOSCAN");
  }
  // Has to be asked before clamdSocketOf, which gives no value for a server list as well as for a
  // program; in the other order a list would be started as a program.
  if (clamdServerListOf(settings.scannerProgram)) {
    return scanWithServers(env, settings, upload);
  }
  std::optional<std::string> socket = clamdSocketOf(settings.scannerProgram);
  if (!socket) {
    return runScannerProgram(env, settings, upload, nativeDirectory, known);
  }
  if (socket->empty()) {
    throw RunEnd(kErrFileNotFound,
                 "error 2 (file not found): SCANNER clamd: names no "
                 "socket; give its path, e.g. SCANNER "
                 "clamd:/run/clamav/clamd.ctl");
  }
  ClamdScan scan;
  scan.socket = *socket;
  scan.directory = settings.workDir;
  scan.upload = std::string(upload);
  scan.timeoutSeconds = settings.timeoutSeconds;
  ScanResult result;
  result.word = scanWithClamd(env, scan, &result.signatures);
  result.kind = clamdScanKind(result.word);
  return result;
}

}  // namespace pellax
