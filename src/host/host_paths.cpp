/*
 * Builds the DOS paths and names of the host's files by joining texts, without opening any file.
 */
#include "host/host_paths.h"

#include "config/text.h"
#include "platform/env.h"

namespace pellax {

std::string hostDirectory(Env& env) { return env.getVariable("RA"); }

std::string hostFilePath(Env& env, std::string_view fileName) {
  std::string path = hostDirectory(env);
  path += '\\';
  path += fileName;
  // The limit applies to the joined path, so an over-long RA shortens the file name first.
  return firstChars(path, kMaxPath);
}

std::string fileDatabaseName(int area) { return "FDB" + std::to_string(area); }

std::string fileDatabasePath(std::string_view fileBaseDirectory,
                             std::string_view name, std::string_view kind) {
  std::string path(fileBaseDirectory);
  path += '\\';
  path += kind;
  path += '\\';
  path += name;
  path += '.';
  path += kind;
  return path;
}

}  // namespace pellax
