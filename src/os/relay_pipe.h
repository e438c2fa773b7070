// The pipe a start's output is relayed through (program_start.h's
// OutputRelay): the parent's reading end and where its bytes go.
#pragma once

#include "os/program_start.h"

namespace pellax {

struct RelayReader {
  int fd = -1;  // -1: none, or the pipe has ended
  const OutputRelay* relay = nullptr;

  // Hands on what the pipe holds now: one read, or with drain every read
  // until the pipe is empty or ended. Closes the pipe at its end or on an
  // error.
  void pass(bool drain);
};

// Makes the relay pipe for relay: its non-blocking reading end into
// *output, its writing end given back in *writeEnd. Both ends are closed on
// exec, so only the child's standard output (and error) holds the writing
// end. False, with nothing made, when no pipe could be made.
bool openRelayPipe(const OutputRelay* relay, RelayReader* output,
                   int* writeEnd);

}  // namespace pellax
