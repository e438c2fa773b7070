#include "os/system_error.h"

#include <string.h>

#include <string>
#include <string_view>

namespace pellax {

const char* SystemError::what() const noexcept {
  // A failure that reached no caller's report: the operation is the most
  // that can be told without building a text here.
  return operation.empty() ? "system operation failed" : operation.c_str();
}

std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r, which gives its text (in buffer or static).
  return strerror_r(err, buffer, sizeof buffer);
}

std::string ShownPath::beneath(std::string_view relative) const {
  if (relative.empty()) return text;
  std::string shown = text;
  if (!shown.empty() && shown.back() != separator && shown.back() != '/') {
    shown += separator;
  }
  for (char c : relative) shown += c == '/' ? separator : c;
  return shown;
}

}  // namespace pellax
