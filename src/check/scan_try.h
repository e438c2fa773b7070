// The scanner tried for real, as a run scans.
#pragma once

#include <string>

namespace pellax {

// The 68 bytes of the EICAR test file, put together at run time: the
// program's own bytes never hold them, so no scanner flags PELLAX itself.
std::string eicarTestFile();

}  // namespace pellax
