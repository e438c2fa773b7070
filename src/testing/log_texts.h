// The fixed texts of the activity log, written out in full so that the
// end-to-end tests compare whole lines byte for byte (each without its CR LF).
#pragma once

namespace pellax::testing {

inline constexpr char kBanner[] =
    "                    **********  PELLAX LOG v2.00  **********";
inline constexpr char kHeader1[] =
    " DATE      TIME    AREA       FILENAME   ARCHIVE   SCAN    DIZ     CMT    "
    "VIRUS ";
inline constexpr char kHeader2[] =
    " -------------------------------------------------------------------------"
    "----- ";
inline constexpr char kBegin[] = " PELLAX v2.00 session begins here. ";
inline constexpr char kEnd[] = " PELLAX v2.00 session ends here. ";
inline constexpr char kErrorLine[] =
    " Error occured while processing this file-----";

}  // namespace pellax::testing
