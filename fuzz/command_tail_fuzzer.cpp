// Command tails over arbitrary bytes:
// - splitTail gives the non-empty runs between blanks, in order, so joining
//   them with one blank is the tail with its blank runs folded;
// - isDosPathArgument agrees with its plain rule;
// - mapArguments, over a real Env whose drive C is a scratch tree, maps the
//   words one by one (the list is the words' results in order), passes every
//   other word unchanged, gives one argument for a "*.*" word or a plain path
//   and, for any other wildcard, existing regular files matching it in name
//   order. Only words that stay inside the tree are mapped.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/native_path.h"
#include "dos/dos_listing.h"
#include "dos/dos_pattern.h"
#include "dos/env.h"
#include "fuzz_support.h"
#include "tools/command_tail.h"

namespace {

pellax::Env& scratchEnv() {
  static std::unique_ptr<pellax::Env> env = [] {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      unsetenv((std::string("PELLAX_DRIVE_") + letter).c_str());
      unsetenv(
          (std::string("PELLAX_DRIVE_") + static_cast<char>(letter - 'A' + 'a'))
              .c_str());
    }
    setenv("PELLAX_DRIVE_C", pellax::fuzz::scratchTree().c_str(), 1);
    return pellax::makePosixEnv();
  }();
  return *env;
}

bool referenceDosPath(std::string_view word) {
  bool drive = word.size() >= 2 && word[1] == ':' &&
               ((word[0] >= 'A' && word[0] <= 'Z') ||
                (word[0] >= 'a' && word[0] <= 'z'));
  return drive || word.find('\\') != std::string_view::npos;
}

// A word the mapping may look up: a path on drive C that does not climb.
bool staysInTree(std::string_view word) {
  return word.size() >= 2 && (word[0] == 'C' || word[0] == 'c') &&
         word[1] == ':' && word.find("..") == std::string_view::npos &&
         word.find('\0') == std::string_view::npos;
}

bool isRegularFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void checkWord(pellax::Env& env, const std::string& word) {
  std::vector<std::string> args = pellax::mapArguments(env, {word});
  if (!pellax::isDosPathArgument(word)) {
    FUZZ_CHECK(args == std::vector<std::string>{word});
    return;
  }
  std::string_view directory, last;
  pellax::splitDosPattern(word, directory, last);
  if (last == "*.*") {
    FUZZ_CHECK(args.size() == 1);
    return;
  }
  if (last.find_first_of("*?") != std::string_view::npos) {
    for (size_t i = 0; i < args.size(); ++i) {
      FUZZ_CHECK(isRegularFile(args[i]));
      FUZZ_CHECK(
          pellax::matchesDosPattern(last, pellax::nativeNameOf(args[i])));
      if (i > 0) {
        FUZZ_CHECK(pellax::nativeNameOf(args[i - 1]) <
                   pellax::nativeNameOf(args[i]));
      }
    }
    return;
  }
  std::string native = env.nativePath(word);
  FUZZ_CHECK(args == std::vector<std::string>{native.empty() ? word : native});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view tail(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> words = pellax::splitTail(tail);

  std::string folded;
  for (const std::string& word : words) {
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.find(' ') == std::string::npos);
    FUZZ_CHECK(pellax::isDosPathArgument(word) == referenceDosPath(word));
    if (!folded.empty()) folded += ' ';
    folded += word;
  }
  std::string expected;
  bool blank = true;
  for (char c : tail) {
    if (c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !expected.empty()) expected += ' ';
    blank = false;
    expected += c;
  }
  FUZZ_CHECK(folded == expected);
  FUZZ_CHECK(pellax::splitTail(folded) == words);

  std::vector<std::string> mappable;
  for (const std::string& word : words) {
    if (!pellax::isDosPathArgument(word) || staysInTree(word)) {
      mappable.push_back(word);
    }
  }
  if (mappable.size() > 8) mappable.resize(8);
  pellax::Env& env = scratchEnv();
  std::vector<std::string> joined;
  for (const std::string& word : mappable) {
    checkWord(env, word);
    for (std::string& arg : pellax::mapArguments(env, {word})) {
      joined.push_back(std::move(arg));
    }
  }
  FUZZ_CHECK(pellax::mapArguments(env, mappable) == joined);
  return 0;
}
