/*
 * Splits a path at its last "/" by text alone; the first two functions return views that live only
 * as long as the caller's text.
 */
#include "base/native_path.h"

#include <cstddef>

namespace pellax {

std::string_view nativeNameOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view nativeDirectoryPart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view()
                                         : path.substr(0, slash);
}

std::string nativeParentOf(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // For "/NEW.ZIP" the prefix is empty, so the root is named outright.
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

}  // namespace pellax
