// The scan step of the pipeline: one call that runs the configured scanner
// over the work directory and the upload and gives its exit code word.
//
//   SCANNER clamd:SOCKET [OPTIONS]  PELLAX's own clamd client
//       (clamd_client.h) over the regular files beneath WORKDIR and the
//       upload, through the local socket SOCKET (a DOS path or a native
//       one; "clamd:" in any case). Options after the socket are not used:
//       clamd's own configuration holds its limits and alerts. TIMEOUT
//       bounds the whole session.
//   SCANNER PROGRAM [OPTIONS]       the program, started as
//       "PROGRAM WORKDIR UPLOAD OPTIONS" (the upload left out with
//       SCANUPLOAD NO); the tail "WORKDIR\*.*  OPTIONS" is cut and split as
//       every tail is (run_program.h), the upload is an argument of its own.
// clamd: always judges the upload too: SCANUPLOAD NO is for a program that
// takes one path.
//
// The scan's result tells an alarm from a scanner that could not judge:
// clamd:'s word 2 (a failed session), a program ended by TIMEOUT and a
// program's exit code listed in SCANERROR could not judge; every other
// non-zero word is an alarm.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "tools/command_tail.h"

namespace pellax {

class Env;

// The socket of a "clamd:SOCKET" scanner program; nothing for a program.
std::optional<std::string> clamdSocketOf(std::string_view scannerProgram);

struct ScanResult {
  enum class Kind {
    kClean,   // word 0
    kAlarm,   // the scanner raised an alarm
    kFailed,  // the scanner could not judge (SCANERROR, TIMEOUT, clamd: 2)
  };
  Kind kind = Kind::kClean;
  uint16_t word = 0;
  bool timedOut = false;  // a program ended by TIMEOUT
  // The signatures the scanner named: clamd:'s FOUND answers, a program's
  // "PATH: NAME FOUND" output lines; in the order said, each once.
  std::vector<std::string> signatures;
};

// The signature of one line of a scanner's output of the form
// "PATH: NAME FOUND" (ClamAV's programs); "" for any other line.
std::string foundSignatureOf(std::string_view line);

// Collects the signatures of a program's output, given in pieces as it
// comes: whole lines only, each signature once.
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
// the result told apart as above. readFound: a scanner program's output
// passes through PELLAX, which reads its FOUND lines for the signatures
// (clamd: always names them); without it the program writes to the console
// itself and no signature of a program is known.
ScanResult scanFiles(Env& env, const ProgramSettings& settings,
                     std::string_view upload,
                     const std::string& nativeDirectory = "",
                     const KnownPaths& known = {}, bool readFound = false);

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
