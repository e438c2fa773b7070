// The SCANNER line: the program or clamd's socket a run would use, and the
// settings of the scanner that would pass what PELLAX unpacked: clamscan's
// clean-file cache, and clamd's configuration.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/run_end.h"
#include "check/check_report.h"
#include "check/clamd_config.h"
#include "check/sections.h"
#include "dos/dos_error.h"
#include "dos/dos_path.h"
#include "tools/command_tail.h"
#include "tools/run_program.h"
#include "tools/scanner.h"

namespace pellax {
namespace {

// The options as written on the SCANNER line, each after a blank.
std::string scannerOptions(const ProgramSettings& settings) {
  // Skips the work directory and the five characters that follow it in the tail: with a WORKDIR of
  // 7 characters the options start at offset 12. The min keeps the offset within the string, since
  // substr throws when it starts past the end; a tail shorter than that gives empty options.
  return settings.scannerTail.substr(
      std::min(settings.scannerTail.size(), settings.workDir.size() + 5));
}

// Compares whole words, so an option written with something attached to it, such as a value after
// "=", does not count as the bare word.
bool hasWord(const std::vector<std::string>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// The settings of clamd's configuration file that are not on, each a
// problem. socket: the socket PELLAX talks to, when clamd is reached by
// PELLAX's own client; a file that names another socket is another clamd's.
void checkClamdConfiguration(CheckState& state, const std::string& config,
                             const std::optional<std::string>& socket) {
  Env& env = state.env();
  std::optional<std::string> text = env.readFileQuietly(config, 1 << 20);
  std::string head = "  clamd configuration " + state.mapped(config);
  // An unreadable file proves nothing either way, so it is a warning and not a problem, and
  // scannerReady stays as the caller left it.
  if (!text) {
    state.say(head + " cannot be read");
    state.warn(
        "whether clamd's clean-file cache is off (DisableCache yes) and "
        "files past its limits are reported (AlertExceedsMax yes) is not "
        "known");
    return;
  }
  std::map<std::string, std::string> settings = parseClamdConfig(*text);
  // Without a socket, as for clamdscan, there is nothing to compare with, and the file is taken as
  // the right one.
  if (socket) {
    auto local = settings.find("LocalSocket");
    // The missing key must be tested first, because local cannot be dereferenced at end().
    // Identities are compared instead of path text, so two spellings of one socket can still
    // match. checkClamdSocket comes here only after it found the socket's identity valid.
    if (local == settings.end() ||
        env.identityOf(local->second) != env.identityOf(*socket)) {
      state.say(
          head + " is for another clamd (its LocalSocket is " +
          (local == settings.end() ? std::string("not set") : local->second) +
          "), so it is not looked at");
      return;
    }
  }
  std::vector<std::string> findings = clamdConfigFindings(settings);
  state.say(head + (findings.empty()
                        ? ": DisableCache and AlertExceedsMax are on"
                        : ": read"));
  for (const std::string& finding : findings) {
    // Relies on each finding starting with the name of its setting, followed by a blank: one that
    // starts "DisableCache " gives the key DisableCache and the advice to write "DisableCache
    // yes". A finding without a blank would be taken whole as the key.
    std::string key = finding.substr(0, finding.find(' '));
    state.problem("clamd's configuration " + state.mapped(config) + ": " +
                  finding + "; write the line \"" + key + " yes\" there and " +
                  "restart clamd");
  }
}

void checkClamdSocket(CheckState& state, const std::string& socket,
                      const std::string& options) {
  // Leaves before the socket is looked up, so this path does not set scannerReady.
  if (socket.empty()) {
    state.say("  SCANNER clamd: names no socket");
    state.problem(
        "SCANNER clamd: names no socket: every run without NOSCAN ends "
        "with " +
        std::to_string(kErrFileNotFound) +
        "; give its path, e.g. SCANNER clamd:/run/clamav/clamd.ctl");
    return;
  }
  // A run's own clamd client: the socket must be there; whether clamd
  // answers, and right, the scanner test shows.
  state.scannerReady = state.env().identityOf(socket).valid;
  state.say("  SCANNER clamd:" + state.mapped(socket) +
            ", PELLAX's own clamd client; the socket " +
            (state.scannerReady ? "exists" : "is missing"));
  // Options made of blanks alone count as none.
  if (options.find_first_not_of(' ') != std::string::npos) {
    state.warn(
        "options after the socket are not used: clamd's own "
        "configuration holds its limits and alerts");
  }
  // Returning here also keeps the configuration from being compared with a socket that has no
  // valid identity.
  if (!state.scannerReady) {
    state.problem("the clamd socket " + state.mapped(socket) +
                  " does not exist: every upload would be judged not "
                  "scanned (122) (is clamd running? LocalSocket in its "
                  "configuration names the socket)");
    return;
  }
  checkClamdConfiguration(state, std::string(kClamdConfigPath), socket);
}

// SCANNER clamd:tcp://...: every server listed, each host allowed by
// SCANNET; whether each answers, and right, the scanner test shows.
void checkClamdServers(CheckState& state, const std::string& list,
                       const std::string& options) {
  const ProgramSettings& settings = state.settings;
  std::vector<ClamdServer> servers;
  std::string fault;
  // A list that does not parse ends the section without touching scannerReady; servers is used
  // only after this test has passed.
  if (!parseClamdServers(list, &servers, &fault)) {
    state.say("  SCANNER clamd:" + list + ": no list of servers");
    state.problem("SCANNER clamd:" + list + ": " + fault +
                  ": every run refuses to start (exit code " +
                  std::to_string(kExitBadSettings) + ")");
    return;
  }
  state.say("  SCANNER clamd:" + list +
            ", PELLAX's own clamd client over "
            "TCP: " +
            std::to_string(servers.size()) +
            (servers.size() == 1 ? " server" : " servers, tried in turn"));
  // One refused host is enough to clear this, since a run then refuses to start even if the other
  // servers are allowed. The loop still goes on to the end: of three servers with the second
  // refused, all three get their line and one problem is added.
  bool allowed = true;
  for (const ClamdServer& server : servers) {
    if (scanNetAllows(settings, server.address)) {
      state.say("    " + server.text + ": its host is allowed by SCANNET");
      continue;
    }
    allowed = false;
    state.say("    " + server.text + ": its host is NOT allowed by SCANNET");
    state.problem("the clamd server " + server.text +
                  " is on a host SCANNET does not allow: every run refuses "
                  "to start (exit code " +
                  std::to_string(kExitBadSettings) +
                  "); name it on the SCANNET line (SCANNET " + server.address +
                  ") or write SCANNET YES");
  }
  if (options.find_first_not_of(' ') != std::string::npos) {
    state.warn(
        "options after the servers are not used (a blank ends the list: "
        "write it without blanks, commas between): clamd's own "
        "configuration holds its limits and alerts");
  }
  // Means only that a run would get past its settings; no server has been contacted yet.
  // tryScanner reads this flag and then tries each server alone.
  state.scannerReady = allowed;
  state.say(
      "  each server's clamd configuration is not looked at here: it needs "
      "DisableCache yes, AlertExceedsMax yes, and TCPSocket and TCPAddr "
      "naming the address; StreamMaxLength bounds the files it takes whole");
}

// What the options of a known scanner need: clamscan its cache off;
// clamdscan the configuration of the clamd it talks to.
void checkScannerOptions(CheckState& state, const std::string& options) {
  // Only the last part of the path decides, so the directory the scanner lies in does not matter.
  // A scanner with another name gets no check of its options.
  std::string_view name = lastDosComponent(state.settings.scannerProgram);
  std::vector<std::string> words = splitTail(options);
  if (name == "clamscan" && !hasWord(words, "--disable-cache")) {
    state.problem(
        "SCANNER clamscan without --disable-cache: clamscan reads an inner "
        "archive first, keeps the files in it as clean in its cache, and "
        "then reports the copy PELLAX unpacked as OK, so a virus inside "
        "passes; add --disable-cache to the SCANNER line");
  } else if (name == "clamdscan") {
    // A configuration file named among clamdscan's own options takes precedence over the default
    // path. No socket is passed on, because here clamdscan and not PELLAX talks to clamd.
    std::string config = clamdscanConfigFile(words);
    checkClamdConfiguration(
        state, config.empty() ? std::string(kClamdConfigPath) : config,
        std::nullopt);
  }
}

void checkScannerProgram(CheckState& state, const std::string& options) {
  const ProgramSettings& settings = state.settings;
  const std::string& scanner = settings.scannerProgram;
  std::string found;
  // Besides the answer, this fills found with the text for the report, whose ending is tested
  // again below to tell the two failures apart.
  state.scannerReady = state.programFound(scanner, &found);
  state.say("  SCANNER " + found +
            (options.find_first_not_of(' ') == std::string::npos
                 ? std::string(", no options")
                 : ", options" + options));
  // Only a warning, since a run goes on with the shortened name.
  if (scanner.size() > kMaxPath) {
    state.warn(
        "the program is longer than 79 characters; a run uses its first 79");
  }
  if (!state.scannerReady) {
    // Any other reason for not being ready is reported as access denied, and then without the hint
    // on where to look.
    bool missing = found.ends_with("not found");
    state.problem(
        "SCANNER " + found + ": every run without NOSCAN ends with " +
        std::to_string(missing ? kErrFileNotFound : kErrAccessDenied) +
        (missing ? notFoundHint(scanner) : ""));
  }
  // The whole tail is measured, not just the options, so a long WORKDIR uses up room too. With the
  // limit of 126, a tail of 130 characters loses its last four, which may cut an option in half.
  if (settings.scannerTail.size() > kMaxCommandTail) {
    state.problem(
        "the scanner's command tail (WORKDIR\\*.* and the options) is " +
        std::to_string(settings.scannerTail.size()) +
        " characters long; a run passes only its first " +
        std::to_string(kMaxCommandTail) + ", so the scanner gets \"" +
        settings.scannerTail.substr(0, kMaxCommandTail) + "\"");
  }
  // Reached even when the program was not found or the tail is too long, as none of the tests
  // above returns; one check can therefore report several problems.
  checkScannerOptions(state, options);
}

}  // namespace

void checkScannerSetting(CheckState& state) {
  const std::string& scanner = state.settings.scannerProgram;
  std::string options = scannerOptions(state.settings);
  // The server list is asked for before the socket, in the same order as tryConfiguredScanner does
  // it, so this section and the scanner test take a line for the same kind of scanner. What the
  // branches leave in scannerReady decides whether that test runs at all.
  if (scanner.empty()) {
    state.say("  SCANNER not set");
    state.problem(
        "PELLAX.CFG sets no SCANNER: every run without NOSCAN ends with " +
        std::to_string(kErrFileNotFound));
  } else if (std::optional<std::string> list = clamdServerListOf(scanner)) {
    checkClamdServers(state, *list, options);
  } else if (std::optional<std::string> socket = clamdSocketOf(scanner)) {
    checkClamdSocket(state, *socket, options);
  } else {
    checkScannerProgram(state, options);
  }
}

}  // namespace pellax

namespace pellax {

void checkScanErrorAndReportSettings(CheckState& state) {
  const ProgramSettings& settings = state.settings;
  std::string codes;
  for (uint16_t code : settings.scanErrorCodes) {
    // The comma goes before every code but the first: 2 and 40 become "2,40", and no codes leave
    // the string empty, which the branches below read as not set.
    if (!codes.empty()) codes += ',';
    codes += std::to_string(code);
  }
  // Comes first because for clamd the codes change nothing, whether set or not.
  if (isClamdScanner(settings.scannerProgram)) {
    // The + binds tighter than the ?:, so the words about codes not being used are added only when
    // there are codes.
    state.say(codes.empty() ? std::string("  SCANERROR not set")
                            : "  SCANERROR " + codes +
                                  ": not used by clamd:, whose failures "
                                  "PELLAX tells apart itself (122)");
  } else if (codes.empty()) {
    state.say(
        "  SCANERROR not set: every non-zero exit code of the scanner is an "
        "alarm (121)");
  } else {
    state.say("  SCANERROR " + codes +
              ": the scanner could not judge the file (122), not a virus");
  }
  // The report file is only named here, not opened, so a path that cannot be written does not show
  // in this line.
  if (settings.reportFile.empty()) {
    state.say("  REPORT not set: no per-file report");
  } else {
    state.say("  REPORT " + state.mapped(settings.reportFile) +
              ": one JSON line per file worked is appended");
  }
}

}  // namespace pellax
