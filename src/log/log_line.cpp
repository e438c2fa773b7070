/*
 * Builds the text of the activity log's record and failure lines. formatRecordLine appends the
 * cells from left to right, and each brings its own padding, so the width of one cell fixes where
 * the next begins. The failure lines share one helper and differ in the words around the number.
 */
#include "log/log_line.h"

#include <array>
#include <cstddef>

namespace pellax {
namespace {

constexpr std::array<std::string_view, 12> kMonthNames = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

constexpr size_t kAreaWidth = 3;
constexpr size_t kNameWidth = 12;

// Appends value (0..99) as two digits with a leading zero.
void appendTwoDigits(std::string& line, int value) {
  // The second % 10 keeps the tens to one digit, so even 123 gives two characters, 23.
  line += static_cast<char>('0' + value / 10 % 10);
  line += static_cast<char>('0' + value % 10);
}

// Appends text right-aligned in width: blanks before it, none when it is as
// wide or wider.
void appendRightAligned(std::string& line, std::string_view text,
                        size_t width) {
  // The test also guards the subtraction, which is unsigned and would wrap to a huge count for a
  // longer text.
  if (text.size() < width) line.append(width - text.size(), ' ');
  line += text;
}

std::string_view monthName(int month) {
  // Keeps the array index in range, and three characters keep the later columns in place.
  if (month < 1 || month > 12) return "???";
  return kMonthNames[static_cast<size_t>(month - 1)];
}

std::string failureLine(std::string_view logName, std::string_view first,
                        uint16_t word, std::string_view second) {
  std::string line(logName);
  line += first;
  line += std::to_string(word);
  line += second;
  return line;
}

}  // namespace

std::string formatRecordLine(const FileOutcome& outcome,
                             const LocalTime& time) {
  std::string line;
  // Room for the usual 80 characters, so the appends seldom need to reallocate.
  line.reserve(96);
  line += ' ';
  appendTwoDigits(line, time.day);
  line += '-';
  line += monthName(time.month);
  line += "  ";
  appendTwoDigits(line, time.hour);
  line += ':';
  appendTwoDigits(line, time.minute);
  line += ':';
  appendTwoDigits(line, time.second);
  line += "   ";
  appendRightAligned(line, std::to_string(outcome.areaNumber), kAreaWidth);
  line += "   ";
  appendRightAligned(line, outcome.logName, kNameWidth);
  line += "     ";

  // scanned is asked first: with it false the cell reads N/A even when unpackExitCode is 1. Both
  // forms are 9 characters wide.
  if (!outcome.scanned) {
    line += " N/A     ";
  } else {
    line += outcome.unpackExitCode == 0 ? "PASS     " : "FAIL     ";
  }
  line += outcome.scanned ? "YES    " : " NO    ";
  line += outcome.descriptionImported ? "YES     " : " NO     ";
  line += outcome.commentAdded ? "YES     " : " NO     ";
  if (!outcome.scanned) {
    line += " N/A";
  } else {
    line += outcome.scanExitCode == 0 ? "PASS " : "FAIL ";
  }
  return line;
}

std::string unpackFailureLine(std::string_view logName, uint16_t word) {
  return failureLine(logName, " may be corrupted. Errorlevel ", word,
                     " returned by unpacker.");
}

std::string scanFailureLine(std::string_view logName, uint16_t word) {
  return failureLine(logName, " may contain a virus. Errorlevel ", word,
                     " returned by scanner.");
}

std::string notScannedLine(std::string_view logName, uint16_t word) {
  return failureLine(logName, " could not be scanned. Errorlevel ", word,
                     " returned by scanner.");
}

}  // namespace pellax
