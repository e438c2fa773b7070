#include "run/usage.h"

#ifndef PELLAX_BUILD_VERSION
#define PELLAX_BUILD_VERSION "unknown"
#endif

namespace pellax {

std::string usageText() {
  return "PELLAX v2.00 (build " PELLAX_BUILD_VERSION
         ") - upload processor for a DOS bulletin-board host\n"
         "\n"
         "Usage:\n"
         "  pellax PATH [SWITCHES]     process one upload (a pattern may "
         "match several)\n"
         "  pellax AREA N [SWITCHES]   process every file of area N\n"
         "  pellax AREA [SWITCHES]     process every file of every area\n"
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
         "          the run ends with 121 if any file was infected, else 120 "
         "if\n"
         "          any was damaged, and the closing block names the first "
         "one\n"
         "Any other word where a switch goes is named on the console as "
         "ignored.\n"
         "\n"
         "--check reads PELLAX.CFG and the host's files as a run would and "
         "prints\n"
         "  what it understood, one line each; then it tries the scanner (a "
         "harmless\n"
         "  file must pass, the EICAR test file must be caught) and the ZIP "
         "unpacker\n"
         "  in a temporary directory of its own, and removes that again.\n"
         "\n"
         "Environment: PELLAX (home, holds PELLAX.CFG), RA (host files),\n"
         "  COMSPEC (interpreter for comments; default pellax-cmd),\n"
         "  PELLAX_DRIVE_<letter> (the Linux directory of a DOS drive).\n"
         "Exit codes: 0 done (--check: everything holds), 120 damaged "
         "archive,\n"
         "  121 virus found, 255 interrupted, 99 not run: WORKDIR or LOGFILE "
         "not\n"
         "  set or WORKDIR unsafe, an unknown --option, or --check found a\n"
         "  problem; other: DOS error number (2 also: the named upload is\n"
         "  missing or not a DOS name).\n"
         "See pellax(1).";
}

}  // namespace pellax
