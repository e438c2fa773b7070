#include "run/verdict.h"

#include "base/run_end.h"

namespace pellax {
namespace {

// The order of gravity: a higher rank wins.
int rankOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kInfected:
      return 3;
    case Verdict::kNotScanned:
      return 2;
    case Verdict::kDamaged:
      return 1;
    case Verdict::kClean:
    case Verdict::kUntested:
      break;
  }
  return 0;
}

}  // namespace

bool FileVerdict::failed() const { return rankOf(verdict) > 0; }

int exitCodeOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::kDamaged:
      return kExitDamaged;
    case Verdict::kInfected:
      return kExitVirus;
    case Verdict::kNotScanned:
      return kExitNotScanned;
    case Verdict::kClean:
    case Verdict::kUntested:
      break;
  }
  return kExitNormal;
}

Verdict graver(Verdict a, Verdict b) { return rankOf(b) > rankOf(a) ? b : a; }

}  // namespace pellax
