// ClamAV's limit alerts: with AlertExceedsMax (clamscan --alert-exceeds-max)
// a file past one of its limits (size, recursion, files) is reported as
// FOUND under a Heuristics.Limits.Exceeded name. Such an alert says that a
// file was not read whole, not that it holds a virus; every other name
// reported as FOUND is a virus.
#pragma once

#include <string_view>

namespace pellax {

inline constexpr std::string_view kLimitAlertPrefix =
    "Heuristics.Limits.Exceeded";

// True when the signature a scanner reported as FOUND is a limit alert
// ("Heuristics.Limits.Exceeded.MaxRecursion"; the case as ClamAV writes
// it). Pure.
inline bool isLimitAlert(std::string_view signature) {
  return signature.starts_with(kLimitAlertPrefix);
}

}  // namespace pellax
