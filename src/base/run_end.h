// The single way a run ends before its normal end.
//
// A failed file operation anywhere, a program that cannot be started and a
// keyboard interrupt throw RunEnd. A file's verdict (clean, damaged,
// infected, not scanned) is never thrown: the pipeline returns it. Only the
// program's entry point catches RunEnd; it runs the end-of-session handler
// once and exits with exitCode(). So the pipeline reads straight through,
// and a test can check the code that a step ends with by catching RunEnd.
#pragma once

#include <exception>
#include <string>

namespace pellax {

// Exit codes that are not DOS error numbers (see dos_error.h for those).
constexpr int kExitNormal = 0;
constexpr int kExitDamaged = 120;      // an unpacker returned a non-zero word
constexpr int kExitVirus = 121;        // the scanner raised an alarm
constexpr int kExitNotScanned = 122;   // the scanner could not judge a file
constexpr int kExitInterrupted = 255;  // SIGINT, SIGTERM or SIGHUP
// PELLAX.CFG sets no WORKDIR or no LOGFILE (missing or empty): refused before
// anything is deleted, since the emptying would otherwise reach the start
// directory, and a run without its log would leave no record.
constexpr int kExitBadSettings = 99;

class RunEnd : public std::exception {
 public:
  // exitCode: the process exit code (below 256). report: the one console
  // line that explains the end; empty for a planned stop.
  explicit RunEnd(int exitCode, std::string report = {})
      : exitCode_(exitCode), report_(std::move(report)) {}

  int exitCode() const { return exitCode_; }
  const std::string& report() const { return report_; }
  const char* what() const noexcept override { return report_.c_str(); }

 private:
  int exitCode_;
  std::string report_;
};

}  // namespace pellax
