/*
 * Turns the MiB and file-count settings into byte and entry bounds, then takes what is already
 * held off each one separately.
 */
#include "run/write_budget.h"

namespace pellax {
namespace {

// What is left of bound once held is spent, at least 1.
uint64_t left(uint64_t bound, uint64_t held) {
  // Compared first because unsigned subtraction would wrap: 20 MiB held of 16 gives 1, not a huge
  // bound.
  return held < bound ? bound - held : 1;
}

}  // namespace

WriteBounds workDirectoryWriteBounds(const UnpackBounds& bounds) {
  WriteBounds whole;
  whole.bytes = static_cast<uint64_t>(bounds.maxMiB) << 20;
  whole.entries = 2 * static_cast<uint64_t>(bounds.maxFiles);
  return whole;
}

WriteBounds writeBoundsLeft(const UnpackBounds& bounds, uint64_t heldBytes,
                            uint64_t heldEntries) {
  const WriteBounds whole = workDirectoryWriteBounds(bounds);
  WriteBounds rest;
  rest.bytes = left(whole.bytes, heldBytes);
  rest.entries = left(whole.entries, heldEntries);
  return rest;
}

}  // namespace pellax
