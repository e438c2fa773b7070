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
         "  pellax PATH [NOSCAN] [DIZ] [CMT]     process one upload (a pattern "
         "may match several)\n"
         "  pellax AREA N [NOSCAN] [DIZ] [CMT]   process every file of area N\n"
         "  pellax AREA [NOSCAN] [DIZ] [CMT]     process every file of every "
         "area\n"
         "\n"
         "Switches (any order, any case; DIZ imports only as DIZ or diz):\n"
         "  NOSCAN  no scan; with DIZ only the description files are unpacked\n"
         "  DIZ     import FILE_ID.DIZ, DESC.SDN or DESC.SDI into the file "
         "database\n"
         "  CMT     add the archive comment of the COMMENT line for the type\n"
         "\n"
         "Environment: PELLAX (home, holds PELLAX.CFG), RA (host files),\n"
         "  COMSPEC (interpreter for comments; default pellax-cmd),\n"
         "  PELLAX_DRIVE_<letter> (the Linux directory of a DOS drive).\n"
         "Exit codes: 0 done, 120 damaged archive, 121 virus found,\n"
         "  255 interrupted, 99 WORKDIR or LOGFILE not set or WORKDIR unsafe,\n"
         "  other: DOS error number (2 also: the named upload is missing or\n"
         "  not a DOS name).\n"
         "See pellax(1).";
}

}  // namespace pellax
