// The command line as the system passes it: arguments split at blanks,
// without quoting rules, counted from 1 as the host's documentation counts
// them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pellax {

class CommandLine {
 public:
  CommandLine() = default;
  // args: the arguments without the program name.
  explicit CommandLine(std::vector<std::string> args)
      : args_(std::move(args)) {}

  // Argument at position (1 = the first); "" when there is none.
  const std::string& argument(size_t position) const {
    static const std::string kNone;
    return position >= 1 && position <= args_.size() ? args_[position - 1]
                                                     : kNone;
  }
  size_t count() const { return args_.size(); }

 private:
  std::vector<std::string> args_;
};

}  // namespace pellax
