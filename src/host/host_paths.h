// Where the host's files lie, as DOS paths: the same texts PELLAX opens them
// by, so that the stand-in writes and reads exactly the files a run uses.
#pragma once

#include <string>
#include <string_view>

namespace pellax {

class Env;

// The value of RA, then "\" and fileName ("config.ra", "files.ra"), cut to
// its first 79 characters; RA unset or empty gives "\" + fileName.
std::string hostFilePath(Env& env, std::string_view fileName);

// The directory named by RA (empty when unset or empty).
std::string hostDirectory(Env& env);

// The name of area's file database: "FDB" and the area number.
std::string fileDatabaseName(int area);

// D + "\" + kind + "\" + name + "." + kind, where kind is "HDR", "IDX" or
// "TXT".
std::string fileDatabasePath(std::string_view fileBaseDirectory,
                             std::string_view name, std::string_view kind);

}  // namespace pellax
