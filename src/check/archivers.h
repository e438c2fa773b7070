// The archiver table of config.ra as the setup check judges it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/host_records.h"

namespace pellax {

struct CheckFinding {
  enum class Kind { kWarning, kProblem };
  Kind kind = Kind::kWarning;
  std::string text;
  bool operator==(const CheckFinding&) const = default;
};

// The upload the archiver findings build their commands for.
inline constexpr std::string_view kSampleUpload = "C:\\UP\\NEW.ZIP";

// What archiver entry k (1..10) of the record gives that needs no look at the
// system, in this order:
// - problem: the "@" is neither last nor followed by two blanks (or by one
//   blank that ends the command), so the archive's name runs into what
//   follows it (the text shows the command built for C:\UP\NEW.ZIP);
// - warning: the extension never matches (lower case, a dot, a blank, more
//   than three characters);
// - warning: the same extension as an earlier entry, which wins;
// - warning: a command but no extension (only files without one use it);
// - warning: entry 10 has a command: every type that no entry lists goes to
//   it;
// - warning: a command without a blank (no program runs);
// - warning: a command without "@" (the name goes in front of the options).
// An empty entry gives nothing.
std::vector<CheckFinding> archiverEntryFindings(const HostConfigRecord& record,
                                                int k);

// Why an extension field can never equal what extensionOf gives (upper case,
// no dot, at most three characters); "" when it can.
std::string_view whyExtensionNeverMatches(std::string_view extension);

}  // namespace pellax
