#include "tools/scanner.h"

#include "platform/dos_error.h"
#include "platform/run_end.h"
#include "tools/clamd_client.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

// A native path as a program argument of its own: never one that reads as
// an option.
std::string pathArgument(Env& env, std::string_view dosPath,
                         const KnownPaths& known) {
  std::string native = nativePathOf(env, dosPath, known);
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
uint16_t runScannerProgram(Env& env, const ProgramSettings& settings,
                           std::string_view upload,
                           const std::string& nativeDirectory,
                           const KnownPaths& known) {
  std::string_view tail = settings.scannerTail;
  tail = tail.substr(0, kMaxCommandTail);
  std::string target = settings.workDir + "\\*.*";
  size_t split = tail.substr(0, target.size()) == target ? target.size() : 0;
  std::vector<std::string> args =
      tailArguments(env, tail.substr(0, split), known);
  if (settings.scanUpload && !upload.empty()) {
    args.push_back(pathArgument(env, upload, known));
  }
  for (std::string& option : tailArguments(env, tail.substr(split))) {
    args.push_back(std::move(option));
  }
  return runScannerWith(env, settings.scannerProgram, std::move(args),
                        nativeDirectory);
}

}  // namespace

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
                    std::string_view upload, const std::string& nativeDirectory,
                    const KnownPaths& known) {
  if (settings.scannerProgram.empty()) {
    throw RunEnd(kErrFileNotFound,
                 "PELLAX: error 2 (file not found): no scanner is set; "
                 "give SCANNER in PELLAX.CFG, or NOSCAN");
  }
  std::optional<std::string> socket = clamdSocketOf(settings.scannerProgram);
  if (!socket) {
    return runScannerProgram(env, settings, upload, nativeDirectory, known);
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
