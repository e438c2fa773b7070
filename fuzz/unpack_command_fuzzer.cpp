// The unpack command over arbitrary commands and names: the program is the
// command's text before its first blank (never holding one), the tail at most
// 255 characters, and the tail equals a reference built by marking where each
// character came from (command, name, the "@", the character after it),
// cutting at 255 and then dropping the "@" and its follower.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/archiver.h"
#include "fuzz_support.h"

namespace {

enum class From { kCommand, kName, kAt, kAfterAt };

struct Mark {
  char c;
  From from;
};

std::string referenceTail(std::string_view command, std::string_view name) {
  command = command.substr(0, 255);
  size_t blank = command.find(' ');
  std::string_view tail =
      blank == std::string_view::npos ? command : command.substr(blank);
  size_t at = tail.find('@');
  std::vector<Mark> marks;
  auto addName = [&] {
    for (char c : name) marks.push_back({c, From::kName});
  };
  if (at == std::string_view::npos) addName();
  for (size_t i = 0; i < tail.size(); ++i) {
    if (i == at) addName();
    From from = i == at       ? From::kAt
                : i == at + 1 ? From::kAfterAt
                              : From::kCommand;
    if (at == std::string_view::npos) from = From::kCommand;
    marks.push_back({tail[i], from});
  }
  if (marks.size() > 255) marks.resize(255);
  std::string out;
  for (const Mark& mark : marks) {
    if (mark.from != From::kAt && mark.from != From::kAfterAt) out += mark.c;
  }
  return out;
}

}  // namespace

// Input: a name of up to 255 bytes (counted), then the command.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellax::fuzz::FuzzInput input(data, size);
  std::string name(input.takeCounted(255));
  std::string command(input.rest());

  pellax::UnpackCommand built = pellax::buildUnpackCommand(command, name);
  FUZZ_CHECK(built.tail.size() <= 255);
  FUZZ_CHECK(built.program.find(' ') == std::string::npos);
  std::string_view kept = std::string_view(command).substr(0, 255);
  size_t blank = kept.find(' ');
  FUZZ_CHECK(built.program ==
             (blank == std::string_view::npos ? "" : kept.substr(0, blank)));
  FUZZ_CHECK(built.tail == referenceTail(command, name));
  // With no "@" the name leads the tail.
  if (kept.find('@') == std::string_view::npos) {
    FUZZ_CHECK(built.tail ==
               (name + std::string(kept.substr(
                           blank == std::string_view::npos ? 0 : blank)))
                   .substr(0, 255));
  }
  return 0;
}
