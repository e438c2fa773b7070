// The command line and the walk over the host's file areas.
//
// Three modes: a single upload (argument 1 a path or pattern, worked in the
// area whose path is its directory), one area ("AREA n") and every area
// ("AREA", "AREA 0" or a number that is not one). files.ra is held open for
// the walk and read as 168-byte records.
//
// A single upload is never passed over unseen: its area is the first whose
// path equals the upload's directory as a text, or else the first whose
// directory is the upload's directory itself (by identity, so "/", another
// case or a native path find it); with none, the upload is worked where it
// lies, as area 0. An upload named without wildcards that the listing does
// not give (missing, not a regular file, not a name DOS could hold) ends the
// run with 2 and a console line that says why. A pattern that matches
// nothing ends normally. Every file a listing passes over for its name is
// named on the console.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/session.h"

namespace pellax {

// Sets fullPath, nameExt and directory of the current file from the upload
// (argument 1 as start-up made it absolute; argument 1 itself in area runs).
// Names and directories end at the last "\", "/" or ":".
void splitFirstArgument(Session& session);

// True when an argument from the second on, upper-cased, equals word.
bool hasSwitch(const CommandLine& commandLine, std::string_view word);

// The directory an upload path lies in, as a path text: the text before its
// last "\" or "/" ("\" or "/" itself for a separator at the start), the drive
// with its colon ("C:") when that leads the name; "" when the path has no
// directory part (the current directory).
std::string uploadDirectoryOf(std::string_view upload);

// The full path of a file found in an area: areaPath + "\" + name; a native
// directory (one that begins with "/") is joined with "/", without a second
// one after a directory that ends in one.
std::string fullPathOf(std::string_view areaPath, std::string_view name);

// The mode selection and the walk; calls processFile for every file found.
// Without NOSTOP the walk stops after the first file that failed; with it,
// it goes on. Gives the exit code the run ends with: the gravest verdict of
// the files worked (walkExitCode), the closing block then naming the first
// file that failed. In an area run (argument 1 AREA, or a path whose last
// component is AREA) the progress line shows the area, the file's place in
// its listing and its name.
// Why a walk stopped at a file: "stopped at NEW.ZIP (damaged); 3 files
// of area 2 not checked" (and, in a run over every area, the areas after);
// left: the files of the listing that were not checked.
std::string stopReason(Session& session, const std::string& name,
                       const std::string& why, size_t left);

int walkAreas(Session& session);

// At the end of an area run, whatever ended it: removes the progress line
// and says the summary line (summaryLine) with the exit code the run ends
// with. Nothing for other runs.
void sayAreaRunSummary(Session& session, int exitCode);

}  // namespace pellax
