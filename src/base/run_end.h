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
#include <utility>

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
  // exitCode: the process exit code (below 256). reason: what ended the run,
  // as the console tells it after "PELLAX: " (never with that lead); empty
  // for a planned stop.
  explicit RunEnd(int exitCode, std::string reason = {})
      : exitCode_(exitCode), reason_(std::move(reason)) {}

  int exitCode() const { return exitCode_; }
  const std::string& reason() const { return reason_; }
  // The one console line that tells of the end: "PELLAX: " and the reason;
  // "" for a planned stop. The lead is put on here and nowhere else, so
  // whatever needs the bare reason (a log line, a problem of the setup
  // check, a stop reason) takes reason().
  std::string report() const {
    return reason_.empty() ? std::string() : "PELLAX: " + reason_;
  }
  const char* what() const noexcept override { return reason_.c_str(); }

 private:
  int exitCode_;
  std::string reason_;
};

}  // namespace pellax
