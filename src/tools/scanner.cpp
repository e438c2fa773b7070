#include "tools/scanner.h"

#include "platform/dos_error.h"
#include "platform/run_end.h"
#include "tools/clamd_client.h"
#include "tools/run_program.h"

namespace pellax {

std::optional<std::string> clamdSocketOf(std::string_view scannerProgram) {
  constexpr std::string_view kForm = "clamd:";
  if (scannerProgram.size() < kForm.size()) return std::nullopt;
  for (size_t i = 0; i < kForm.size(); ++i) {
    char c = scannerProgram[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kForm[i]) return std::nullopt;
  }
  return std::string(scannerProgram.substr(kForm.size()));
}

uint16_t runScanner(Env& env, const ProgramSettings& settings,
                    std::string_view upload) {
  std::optional<std::string> socket = clamdSocketOf(settings.scannerProgram);
  if (!socket) {
    return runProgram(env, settings.scannerProgram, settings.scannerTail);
  }
  if (socket->empty()) {
    throw RunEnd(kErrFileNotFound,
                 "PELLAX: error 2 (file not found): SCANNER clamd: names no "
                 "socket; give its path, e.g. SCANNER "
                 "clamd:/run/clamav/clamd.ctl");
  }
  ClamdScan scan;
  scan.socket = *socket;
  scan.directory = settings.workDir;
  scan.upload = std::string(upload);
  scan.timeoutSeconds = settings.timeoutSeconds;
  return scanWithClamd(env, scan);
}

}  // namespace pellax
