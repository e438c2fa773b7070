/*
 * Collects the words after the file or area arguments that match no known switch and words them as
 * one console line, the second function building on the first.
 */
#include "run/switch_notice.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"

namespace pellax {

std::vector<std::string> ignoredArguments(const CommandLine& commandLine) {
  std::vector<std::string> ignored;
  // Arguments count from 1, so the loop below runs through count() itself; "AREA 1 DIZZ" starts at
  // 3 and yields only DIZZ.
  size_t first = upperCased(commandLine.argument(1)) == "AREA" ? 3 : 2;
  for (size_t i = first; i <= commandLine.count(); ++i) {
    const std::string& word = commandLine.argument(i);
    std::string upper = upperCased(word);
    if (std::find(kKnownSwitches.begin(), kKnownSwitches.end(), upper) ==
        kKnownSwitches.end()) {
      // Kept as typed; the upper-cased copy serves only the comparison.
      ignored.push_back(word);
    }
  }
  return ignored;
}

std::string ignoredArgumentsNotice(const CommandLine& commandLine) {
  std::vector<std::string> ignored = ignoredArguments(commandLine);
  if (ignored.empty()) return "";
  std::string line = "PELLAX: ignoring ";
  for (size_t i = 0; i < ignored.size(); ++i) {
    if (i > 0) line += ", ";
    // An empty argument is shown as a pair of quotes, since it would otherwise leave a gap between
    // the commas.
    line += ignored[i].empty() ? "\"\"" : ignored[i];
  }
  line += ignored.size() == 1 ? ": not a switch" : ": not switches";
  line += " (the switches are";
  for (size_t i = 0; i < kKnownSwitches.size(); ++i) {
    line += i == 0 ? " " : ", ";
    line += kKnownSwitches[i];
  }
  return line + ")";
}

}  // namespace pellax
