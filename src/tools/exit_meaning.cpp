/*
 * Puts a program's exit word into words for the console, from two constant tables. exitMeaning
 * looks at the high byte first: a word above 0xFF tells of a signal, named by signalName, and any
 * other is looked up by its code and the key that programKey makes of the program's name. A miss
 * is not an error and gives an empty text, or "SIG" with the number.
 */
#include "tools/exit_meaning.h"

#include <array>
#include <cstddef>
#include <string>

#include "dos/dos_path.h"

namespace pellax {
namespace {

// The program field must be written exactly as programKey returns it, without ".exe", or the row
// can never match. The first matching row wins.
struct Meaning {
  std::string_view program;  // the file name, lower case
  uint16_t code;
  std::string_view text;
};

// The codes as each program's manual gives them.
constexpr std::array kMeanings = {
    Meaning{"unzip", 1, "warning: some files were skipped"},
    Meaning{"unzip", 2, "error in the archive's format"},
    Meaning{"unzip", 3, "severe error in the archive's format"},
    Meaning{"unzip", 4, "out of memory"},
    Meaning{"unzip", 5, "out of memory"},
    Meaning{"unzip", 6, "out of memory"},
    Meaning{"unzip", 7, "out of memory"},
    Meaning{"unzip", 8, "out of memory"},
    Meaning{"unzip", 9, "not a ZIP archive"},
    Meaning{"unzip", 10, "invalid options"},
    Meaning{"unzip", 11, "no matching files"},
    Meaning{"unzip", 50, "disk full"},
    Meaning{"unzip", 51, "unexpected end of archive"},
    Meaning{"unzip", 80, "interrupted"},
    Meaning{"unzip", 81, "unsupported compression or encryption"},
    Meaning{"unzip", 82, "wrong password"},
    Meaning{"clamscan", 1, "virus found"},
    Meaning{"clamscan", 2, "scanner error, not a virus"},
    Meaning{"clamdscan", 1, "virus found"},
    Meaning{"clamdscan", 2, "scanner error, not a virus"},
    Meaning{"clamd:", 1, "virus found"},
    Meaning{"clamd:", 2, "scanner error, not a virus"},
    Meaning{"clamd:", 3, "a file past clamd's StreamMaxLength, not a virus"},
    Meaning{"7z", 1, "warning: some files were skipped"},
    Meaning{"7z", 2, "fatal error"},
    Meaning{"7z", 7, "command line error"},
    Meaning{"7z", 8, "not enough memory"},
    Meaning{"7z", 255, "stopped by the user"},
    Meaning{"arj", 1, "warning"},
    Meaning{"arj", 2, "fatal error"},
    Meaning{"arj", 3, "CRC error"},
    Meaning{"arj", 5, "disk full"},
    Meaning{"arj", 6, "cannot open the archive"},
    Meaning{"arj", 7, "user error"},
    Meaning{"arj", 8, "not enough memory"},
    Meaning{"unar", 1, "could not unpack the archive"},
};

struct SignalName {
  int signal;
  std::string_view name;
};

// The numbers are those of Linux on x86 and ARM; some other systems number a few of these signals
// differently.
constexpr std::array kSignals = {
    SignalName{1, "SIGHUP"},   SignalName{2, "SIGINT"},
    SignalName{3, "SIGQUIT"},  SignalName{4, "SIGILL"},
    SignalName{5, "SIGTRAP"},  SignalName{6, "SIGABRT"},
    SignalName{7, "SIGBUS"},   SignalName{8, "SIGFPE"},
    SignalName{9, "SIGKILL"},  SignalName{10, "SIGUSR1"},
    SignalName{11, "SIGSEGV"}, SignalName{12, "SIGUSR2"},
    SignalName{13, "SIGPIPE"}, SignalName{14, "SIGALRM"},
    SignalName{15, "SIGTERM"}, SignalName{24, "SIGXCPU"},
    SignalName{25, "SIGXFSZ"}, SignalName{31, "SIGSYS"},
};

// The table's key of a program as the settings name it.
std::string programKey(std::string_view program) {
  std::string lower;
  for (char c : program) {
    lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Tested before the path is cut, since the last component of "clamd:/run/clamd.ctl" would name
  // the socket and no longer the scanner.
  if (lower.starts_with("clamd:")) return "clamd:";
  lower = std::string(lastDosComponent(lower));
  // The ending goes before the 7-Zip names are compared: "C:\BIN\7ZA.EXE" becomes "7za.exe", then
  // "7za" and at last "7z".
  if (lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  // 7-Zip's programs share their codes.
  if (lower == "7za" || lower == "7zr") lower = "7z";
  return lower;
}

}  // namespace

std::string signalName(int signal) {
  for (const SignalName& s : kSignals) {
    if (s.signal == signal) return std::string(s.name);
  }
  return "SIG" + std::to_string(signal);
}

std::string exitMeaning(std::string_view program, uint16_t word) {
  // For 0x0109 the low byte is 9, which gives "ended by signal 9 (SIGKILL)". The program's name
  // plays no part here.
  if (word > 0xFF) {
    int signal = word & 0xFF;
    return "ended by signal " + std::to_string(signal) + " (" +
           signalName(signal) + ")";
  }
  std::string key = programKey(program);
  for (const Meaning& m : kMeanings) {
    if (m.code == word && m.program == key) return std::string(m.text);
  }
  // Code 0 ends here too, as the table has no row for it.
  return "";
}

}  // namespace pellax
