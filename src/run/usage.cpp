/*
 * Builds the version line and the help screen as strings and leaves the printing to the caller.
 * The help text starts with the result of versionLine, so the two cannot show different versions.
 * Neither string ends in a newline, so a caller that wants one has to add it.
 */
#include "run/usage.h"

#ifndef PELLAX_BUILD_VERSION
// The value has to be a quoted string literal, here and when the build defines it, because
// versionLine joins it to the literals beside it. A bare word or number would not compile there.
#define PELLAX_BUILD_VERSION "unknown"
#endif

namespace pellax {

std::string versionLine() {
  return "PELLAX v2.00 (build " PELLAX_BUILD_VERSION
         ") - upload processor for a DOS bulletin-board host";
}

// One text, kept whole so that it reads as the screen it prints.
std::string usageText() {
  // versionLine returns a std::string, which makes the + a string append; the literals after it
  // are a single literal by then. Only \n breaks a line on the screen, not the end of a source
  // line: "may " and "match several)" print as one line, and the blank at the end of a piece is
  // what keeps two words apart. The switch names and exit codes are written out by hand here, so a
  // change to kKnownSwitches or to the codes exitCodeOf returns needs the same change in this
  // text.
  return versionLine() +
         "\n"
         "\n"
         "Usage:\n"
         "  pellax PATH [SWITCHES]     process one upload (a pattern may "
         "match several)\n"
         "  pellax AREA N [SWITCHES]   process every file of area N\n"
         "  pellax AREA [SWITCHES]     process every file of every area\n"
         "  pellax --report FILE PATH|AREA ...  as above, and append one "
         "JSON line\n"
         "                             per file worked to FILE (- : standard "
         "output)\n"
         "  pellax --jobs N AREA ...   an area run working up to N files at "
         "once\n"
         "                             (JOBS in PELLAX.CFG; 1 to 64)\n"
         "  pellax --check             check the setup and change nothing "
         "(also /CHECK)\n"
         "  pellax --help              this text (also /? and no arguments)\n"
         "\n"
         "Switches (any order, any case; DIZ imports only as DIZ or diz):\n"
         "  NOSCAN  no scan; with DIZ only the description files are unpacked\n"
         "  DIZ     import FILE_ID.DIZ, DESC.SDN or DESC.SDI into the file "
         "database\n"
         "  CMT     add the archive comment of the COMMENT line for the type\n"
         "  NOSTOP  go on after a damaged or infected file: its failure line "
         "is\n"
         "          written, its work directory emptied, and the walk goes "
         "on;\n"
         "          the run ends with 121 if any file was infected, else 122 "
         "if\n"
         "          any could not be scanned, else 120 if any was damaged, "
         "and\n"
         "          the closing block names the first one\n"
         "Any other word where a switch goes is named on the console as "
         "ignored.\n"
         "An AREA run ends with a summary line (files worked, passed, "
         "damaged,\n"
         "  infected, imported, commented, passed over); on a terminal a "
         "line\n"
         "  at the bottom shows the area, n of N and the file being worked.\n"
         "\n"
         "--check reads PELLAX.CFG and the host's files as a run would and "
         "prints\n"
         "  what it understood, one line each (the drives, every setting, "
         "whether\n"
         "  unpackers will be confined, the TIMEOUT, the comment programs, "
         "the\n"
         "  archivers, the areas); then it tries the scanner as a run scans "
         "(a\n"
         "  harmless file must pass, the EICAR test file must be caught, also "
         "in a\n"
         "  subdirectory and as the upload) and the ZIP unpacker, in a "
         "temporary\n"
         "  directory of its own, and removes that again.\n"
         "\n"
         "Environment: PELLAX (home, holds PELLAX.CFG), RA (host files),\n"
         "  COMSPEC (interpreter for comments; default pellax-cmd),\n"
         "  PELLAX_DRIVE_<letter> (the Linux directory of a DOS drive).\n"
         "Exit codes: 0 done (--check: everything holds), 120 damaged "
         "archive,\n"
         "  121 virus found, 122 not scanned (the scanner could not judge),\n"
         "  255 interrupted, 99 not run: WORKDIR or LOGFILE "
         "not\n"
         "  set or WORKDIR unsafe, an unknown --option, or --check found a\n"
         "  problem; other: DOS error number (2 also: the named upload is\n"
         "  missing or not a DOS name).\n"
         "See pellax(1).";
}

}  // namespace pellax
