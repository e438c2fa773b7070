// The scan step of the pipeline: one call that runs the configured scanner
// over the work directory and the upload and gives its exit code word.
//
//   SCANNER clamd:SOCKET [OPTIONS]  PELLAX's own clamd client
//       (clamd_client.h) over the regular files beneath WORKDIR and the
//       upload, through the local socket SOCKET (a DOS path or a native
//       one; "clamd:" in any case). Options after the socket are not used:
//       clamd's own configuration holds its limits and alerts. TIMEOUT
//       bounds the whole session.
//   SCANNER clamd:tcp://HOST:PORT[,tcp://HOST:PORT...]  the same over TCP
//       (clamd_stream.h): each file streamed to the servers in turn, a JOBS
//       worker k starting on server k (counted from 1, modulo their
//       number); only hosts SCANNET allows. TIMEOUT bounds each connection.
//   SCANNER PROGRAM [OPTIONS]       the program, started as
//       "PROGRAM WORKDIR UPLOAD OPTIONS" (the upload left out with
//       SCANUPLOAD NO); the tail "WORKDIR\*.*  OPTIONS" is cut and split as
//       every tail is (run_program.h), the upload is an argument of its own.
// clamd: always judges the upload too: SCANUPLOAD NO is for a program that
// takes one path. (With RAWSCANNER, the pipeline gives it a ZIP upload
// unpacked to the end as the upload's skeleton in the work directory, and
// the upload whole to RAWSCANNER's clamd: upload_scan.h.)
//
// The scan's result tells an alarm from a scanner that could not judge:
// clamd:'s word 2 (a failed session, a limit alert among them), a program
// ended by TIMEOUT and a program's exit code listed in SCANERROR could not
// judge; every other non-zero word is an alarm. A virus anywhere wins: a
// program whose output names a FOUND that is no limit alert (limit_alert.h)
// raised an alarm whatever its word (0, a SCANERROR code, a time-out's), and
// clamd:'s word is 1 whenever one answer named a virus. A program's 0 with
// a limit alert named could not judge. Nothing here turns an alarm into
// anything else: a limit alert that a program reports with its alarm code
// (clamscan's and clamdscan's 1) stays an alarm.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "tools/clamd_stream.h"
#include "tools/command_tail.h"

namespace pellax {

class Env;

// The socket of a "clamd:SOCKET" scanner program; nothing for a program
// and for "clamd:tcp://...".
std::optional<std::string> clamdSocketOf(std::string_view scannerProgram);

// The native paths of the sockets that SCANNER's and RAWSCANNER's clamd
// listen on (those named by a socket, not by TCP servers), in that order:
// what the unpackers must not reach.
std::vector<std::string> clamdSocketsOf(Env& env,
                                        const ProgramSettings& settings);

// The server list of a "clamd:tcp://..." scanner program, "tcp://..." as
// written; nothing for any other.
std::optional<std::string> clamdServerListOf(std::string_view scannerProgram);

// True for PELLAX's own clamd client, by a socket or over TCP.
bool isClamdScanner(std::string_view scannerProgram);

// True when SCANNET lets PELLAX's clamd client reach the address (in its
// one spelling): SCANNET YES, or SCANNET naming it.
bool scanNetAllows(const ProgramSettings& settings, const std::string& address);

// False, with *why (the fault and its mend), when a run refuses SCANNET and
// the scanner's network together (99): a SCANNET word that is no address;
// SCANNET's addresses without a clamd:tcp:// SCANNER (nothing else can be
// held to them: a scanner program that uses TCP needs SCANNET YES); or a
// clamd:tcp:// SCANNER that clamdServersOf refuses.
bool scannerNetworkAdmitted(const ProgramSettings& settings, std::string* why);

// False, with *why (the fault and its mend), when a run refuses the
// RAWSCANNER line (99): a value that is no clamd: form with a socket or
// servers, a server whose host SCANNET does not allow, or a SCANNER that is
// no clamd: form. True without the line.
bool rawScannerAdmitted(const ProgramSettings& settings, std::string* why);

// The servers of a "clamd:tcp://..." SCANNER; false, with *why (the line's
// fault and its mend), when a run refuses the line (99): a list that is
// none, or a server on a host SCANNET does not allow.
bool clamdServersOf(const ProgramSettings& settings,
                    std::vector<ClamdServer>* servers, std::string* why);

struct ScanResult {
  enum class Kind {
    kClean,   // word 0
    kAlarm,   // the scanner raised an alarm
    kFailed,  // the scanner could not judge (SCANERROR, TIMEOUT, clamd: 2)
  };
  Kind kind = Kind::kClean;
  uint16_t word = 0;
  bool timedOut = false;  // a program ended by TIMEOUT
  // The signatures the scanner named, limit alerts included: clamd:'s FOUND
  // answers, a program's "PATH: NAME FOUND" output lines; in the order
  // said, each once.
  std::vector<std::string> signatures;

  // True when a signature named is no limit alert: a virus.
  bool namedVirus() const;
};

// A scanner program's result kind, from its word, whether TIMEOUT ended it,
// SCANERROR's codes and the signatures its output named: an alarm when they
// name a virus; else, for 0, clean unless a limit alert was named (could
// not judge); could not judge for a time-out or a listed code; an alarm for
// any other word. Pure.
ScanResult::Kind programScanKind(uint16_t word, bool timedOut,
                                 const std::vector<uint16_t>& scanErrorCodes,
                                 const std::vector<std::string>& signatures);

// The signature of one line of a scanner's output of the form
// "PATH: NAME FOUND" (ClamAV's programs); "" for any other line.
std::string foundSignatureOf(std::string_view line);

// Collects the signatures of a program's output, given in pieces as it
// comes: whole lines only, each signature once. Of a line longer than
// kKeptLine at least its last kKeptLine characters are read, where the
// signature stands.
inline constexpr size_t kKeptLine = 4096;
class FoundLines {
 public:
  void add(std::string_view bytes);
  // Ends the last line, when the output did not end with one.
  void finish();
  const std::vector<std::string>& signatures() const { return signatures_; }

 private:
  void line(std::string_view text);
  std::string pending_;
  std::vector<std::string> signatures_;
};

// The scan of the work directory and the upload as runScanner runs it, with
// the result told apart as above. A scanner program's output passes through
// PELLAX to the console, and its FOUND lines are read for the signatures
// and the verdict.
ScanResult scanFiles(Env& env, const ProgramSettings& settings,
                     std::string_view upload,
                     const std::string& nativeDirectory = "",
                     const KnownPaths& known = {});

// The upload alone (its DOS path), whole, judged by RAWSCANNER's clamd (by
// its socket or over TCP) as scanFiles judges with clamd:; the work
// directory is not looked at. Requires settings.rawScannerProgram set.
ScanResult scanWholeUpload(Env& env, const ProgramSettings& settings,
                           std::string_view upload);

// Two scans of one upload as one: an alarm when either raised one (a virus
// in either wins), else could not judge when either could not, else clean;
// the signatures of both, each once; clamd:'s words (1, 2, 0) to match.
ScanResult combinedScan(const ScanResult& first, const ScanResult& second);

// The scanner's word for the work directory (settings.workDir) and the
// upload (its DOS path; empty: none). Fatal as runProgram and scanWithClamd
// are; no SCANNER at all, and a "clamd:" that names no socket, are error 2.
// A scanner program starts in nativeDirectory (empty: PELLAX's current
// directory, the work directory of a run); its program and tail are mapped
// from PELLAX's current directory all the same. known: native paths found
// already, of the upload and the work directory (mapArguments).
uint16_t runScanner(Env& env, const ProgramSettings& settings,
                    std::string_view upload,
                    const std::string& nativeDirectory = "",
                    const KnownPaths& known = {});

}  // namespace pellax
