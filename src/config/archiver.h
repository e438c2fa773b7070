// The host's archiver table: which entry serves an extension, and the
// program and command tail that an entry's unpack command gives for one
// archive.
#pragma once

#include <string>
#include <string_view>

#include "config/host_records.h"

namespace pellax {

struct UnpackCommand {
  std::string program;
  std::string tail;
};

// Turns an unpack command ("UNPACK.EXE -x @") into a program and a command
// tail for insertName:
// - the program is the text before the first blank, the tail the text from
//   that blank on (so it begins with the blank); a command without a blank
//   gives an empty program and the whole command as the tail;
// - insertName goes right before the tail's first "@", or in front of the
//   whole tail when it holds none;
// - the tail keeps its first 255 characters;
// - the "@" is then removed together with the one character after it, when
//   it is still within the tail (an "@" pushed past the cut stays gone).
// A blank after the "@" thus goes with it: "-x @ *.*" gives "-x NAME*.*".
// An "@" inside insertName is never taken for the command's own.
UnpackCommand buildUnpackCommand(std::string_view unpackCommand,
                                 std::string_view insertName);

// The archiver entry (1..10) for an extension: the first entry whose
// extension field equals it (same length, same bytes, no case folding), or
// entry 10 when none does, even when entry 10 is empty.
int chooseArchiver(const HostConfigRecord& record, std::string_view extension);

// True when one of the ten entries has exactly this extension (an empty
// extension equals an empty field). Where this is false, chooseArchiver
// falls back on entry 10.
bool isArchiverExtension(std::string_view extension,
                         const HostConfigRecord& record);

}  // namespace pellax
