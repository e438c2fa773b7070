// PELLAX's own settings file, PELLAX.CFG, in the home directory named by the
// PELLAX variable.
//
// Every line is a keyword, one blank, a value. The keyword (the text before
// the first blank, upper-cased) selects the field; the value is the rest of
// the line exactly as written, blanks and case included. Lines with another
// keyword, no blank or a leading blank change nothing (the COMMENT lines
// among them). The last line of a key wins.
//
//   WORKDIR <dir>             workDir
//   LOGFILE <path>            logFile
//   SCANNER <program> <opts>  scannerProgram and the provisional tail: the
//                             value split at its first blank, the tail from
//                             that blank on. A value without a blank is the
//                             whole program with no options.
//   TIMEOUT <seconds>         timeoutSeconds: a program still running after
//                             that many seconds is ended; 0 or no line: none.
//                             A value that is not a number of seconds (at
//                             most kMaxTimeoutSeconds) gives -1, refused at
//                             start-up.
//   CONFINE REQUIRED          confineRequired: refuse to run where unpackers
//                             cannot be confined to the work directory.
//
// Once the whole file is read, scannerTail becomes workDir + "\*.*" + one
// blank + the provisional tail (so the options stand two blanks after the
// pattern), its first 255 characters.
#pragma once

#include <string>

#include "config/text.h"
#include "platform/env.h"

namespace pellax {

struct ProgramSettings {
  std::string workDir;
  std::string logFile;
  std::string scannerProgram;
  std::string scannerTail;
  int timeoutSeconds = 0;  // 0: none; -1: the TIMEOUT line is not a number
  bool confineRequired = false;
};

// The longest TIMEOUT: about 23 days.
constexpr int kMaxTimeoutSeconds = 2000000;

// The PELLAX variable's value + "\PELLAX.CFG" ("\PELLAX.CFG", the root of the
// current drive, when the variable is unset or empty), its first 79
// characters.
std::string settingsFilePath(Env& env);

// Reads every line and applies it; the fields of keys the lines do not hold
// stay empty (scannerTail is always built).
ProgramSettings parseProgramSettings(LineReader& lines);

// Opens the settings file for reading, parses it and closes it. Fatal
// (RunEnd) when the file cannot be opened, read or closed; nothing in its
// contents is an error.
ProgramSettings loadProgramSettings(Env& env);

}  // namespace pellax
