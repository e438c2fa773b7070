// The DOS name rules and path mapping over arbitrary texts:
// - matchesDosPattern agrees with a plain match of the blank-padded name and
//   extension fields, ignores ASCII case, lets "*.*" and a name itself match;
// - isDosName agrees with a plain 8.3 check, and every such name matches
//   "????????.???";
// - parseDosPath's components are the non-empty pieces between separators,
//   views into the text, in order;
// - mapDosPath under a drive table chosen by the input keeps one native
//   component per DOS component left once "." is dropped and each ".." has
//   taken the one before it (at the root it stays there), each the same name
//   up to ASCII case, under the drive's root (a scratch tree, so the lookups
//   stay inside it, whatever ".." the path holds).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/separators.h"
#include "dos/dos_path.h"
#include "dos/dos_pattern.h"
#include "dos/path_lookup.h"
#include "fuzz_support.h"
#include "os/posix_system.h"

namespace {

using pellax::fuzz::FuzzInput;

int fold(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

void splitAtLastDot(std::string_view text, std::string_view* stem,
                    std::string_view* extension) {
  size_t dot = text.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    *stem = text;
    *extension = {};
  } else {
    *stem = text.substr(0, dot);
    *extension = text.substr(dot + 1);
  }
}

// Both parts padded past their ends with a mark no byte equals.
bool referencePart(std::string_view pattern, std::string_view part) {
  size_t width = std::max(pattern.size(), part.size()) + 1;
  for (size_t i = 0; i < width; ++i) {
    int p = i < pattern.size() ? static_cast<unsigned char>(pattern[i]) : -1;
    int n = i < part.size() ? static_cast<unsigned char>(part[i]) : -1;
    if (p == '*') return true;
    if (p == '?') continue;
    if (fold(p) != fold(n)) return false;
  }
  return true;
}

bool referenceMatch(std::string_view pattern, std::string_view name) {
  std::string_view ps, pe, ns, ne;
  splitAtLastDot(pattern, &ps, &pe);
  splitAtLastDot(name, &ns, &ne);
  return referencePart(ps, ns) && referencePart(pe, ne);
}

bool referenceDosName(std::string_view name) {
  static const std::string_view kMarks = "!#$%&()-@^_{}~";
  size_t dot = name.find('.');
  std::string_view stem = name.substr(0, dot);
  std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (stem.empty() || stem.size() > 8) return false;
  if (dot != std::string_view::npos &&
      (extension.empty() || extension.size() > 3)) {
    return false;
  }
  for (std::string_view part : {stem, extension}) {
    for (char c : part) {
      bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9');
      if (!letterOrDigit && kMarks.find(c) == std::string_view::npos) {
        return false;
      }
    }
  }
  return true;
}

std::string swapCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

void checkPattern(std::string_view pattern, std::string_view name) {
  bool match = pellax::matchesDosPattern(pattern, name);
  FUZZ_CHECK(match == referenceMatch(pattern, name));
  FUZZ_CHECK(pellax::matchesDosPattern(swapCase(pattern), name) == match);
  FUZZ_CHECK(pellax::matchesDosPattern(pattern, swapCase(name)) == match);
  FUZZ_CHECK(pellax::matchesDosPattern("*.*", name));
  FUZZ_CHECK(pellax::matchesDosPattern(name, name));
  FUZZ_CHECK(pellax::matchesDosPattern(pattern, pattern));

  bool dosName = pellax::isDosName(name);
  FUZZ_CHECK(dosName == referenceDosName(name));
  if (dosName) {
    FUZZ_CHECK(pellax::matchesDosPattern("????????.???", name));
    FUZZ_CHECK(pellax::isDosName(swapCase(name)));
  }
  for (char c : name) {
    FUZZ_CHECK(pellax::isDosNameCharacter(c) ==
               referenceDosName(std::string(1, c)));
  }
}

void checkParse(std::string_view path) {
  pellax::ParsedDosPath parsed = pellax::parseDosPath(path);
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':' && pellax::driveIndex(path[0]) >= 0) {
    FUZZ_CHECK(parsed.base == pellax::DosPathBase::kDrive);
    FUZZ_CHECK(parsed.drive == pellax::driveIndex(path[0]));
    FUZZ_CHECK(parsed.drive >= 0 && parsed.drive < 26);
    rest.remove_prefix(2);
  } else if (!path.empty() && path[0] == '\\') {
    FUZZ_CHECK(parsed.base == pellax::DosPathBase::kCurrentRoot);
  } else if (!path.empty() && path[0] == '/') {
    FUZZ_CHECK(parsed.base == pellax::DosPathBase::kNative);
  } else {
    FUZZ_CHECK(parsed.base == pellax::DosPathBase::kRelative);
  }
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || pellax::isSeparator(rest[i])) {
      if (i > start) pieces.push_back(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  FUZZ_CHECK(parsed.components.size() == pieces.size());
  const char* last = path.data();
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view component = parsed.components[i];
    FUZZ_CHECK(component == pieces[i]);
    FUZZ_CHECK(component.data() >= last &&
               component.data() + component.size() <=
                   path.data() + path.size());
    last = component.data() + component.size();
  }
}

std::vector<std::string_view> splitNative(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(static_cast<unsigned char>(a[i])) !=
        fold(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

void checkMap(FuzzInput& input, std::string_view path) {
  const std::string& tree = pellax::fuzz::scratchTree();
  const std::string roots[] = {"", tree, tree + "/UP", tree + "/missing",
                               tree + "/Files/"};
  pellax::DriveTable drives;
  for (int drive = 0; drive < 26; ++drive) {
    // Trailing slashes are dropped (an unmapped drive gets none: "/" would be
    // the whole system's root).
    const std::string& root = roots[input.takeByte() % 5];
    size_t slashes = root.empty() ? 0 : input.takeByte() % 3;
    std::string expected = root + std::string(slashes, '/');
    drives.setRoot(drive, expected);
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    FUZZ_CHECK(drives.root(drive) == expected);
  }
  int currentDrive = static_cast<int>(input.takeByte() % 28) - 1;
  FUZZ_CHECK(drives.root(26).empty() && drives.root(-1).empty());
  // A relative path or a "\" on no current drive would be looked up outside
  // the scratch tree: only drive paths and "\" on a mapped drive are mapped.
  pellax::ParsedDosPath parsed = pellax::parseDosPath(path);
  std::string base;
  if (parsed.base == pellax::DosPathBase::kDrive) {
    base = drives.root(parsed.drive);
  } else if (parsed.base == pellax::DosPathBase::kCurrentRoot) {
    base = drives.root(currentDrive);
    if (base.empty()) return;
  } else {
    if (parsed.base == pellax::DosPathBase::kNative) {
      FUZZ_CHECK(pellax::mapDosPath(pellax::defaultSystem(), path, drives,
                                    currentDrive) == path);
    }
    return;
  }
  std::vector<std::string_view> kept;
  for (std::string_view component : parsed.components) {
    if (component == ".") continue;
    if (component != "..") {
      kept.push_back(component);
    } else if (!kept.empty()) {
      kept.pop_back();
    }
  }
  std::string native =
      pellax::mapDosPath(pellax::defaultSystem(), path, drives, currentDrive);
  if (base.empty()) {
    FUZZ_CHECK(native.empty());
    return;
  }
  FUZZ_CHECK(native.compare(0, base.size(), base) == 0);
  std::vector<std::string_view> mapped =
      splitNative(std::string_view(native).substr(base.size()));
  FUZZ_CHECK(mapped.size() == kept.size());
  for (size_t i = 0; i < mapped.size(); ++i) {
    FUZZ_CHECK(equalIgnoringCase(mapped[i], kept[i]));
    FUZZ_CHECK(mapped[i] != "." && mapped[i] != "..");
  }
  // Mapping is stable: the mapped components, as a DOS path on the same
  // base, map to the same native path.
  std::string again(
      path.substr(0, parsed.base == pellax::DosPathBase::kDrive ? 2 : 0));
  for (std::string_view component : mapped) {
    again += '\\';
    again += component;
  }
  if (again.empty()) again = "\\";
  FUZZ_CHECK(pellax::mapDosPath(pellax::defaultSystem(), again, drives,
                                currentDrive) == native);
}

}  // namespace

// Input: a pattern of up to 64 bytes (counted), a name of up to 64 bytes
// (counted), then the drive table bytes (two per drive, one for the current
// drive), then a DOS path (the rest).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  std::string pattern(input.takeCounted(64));
  std::string name(input.takeCounted(64));
  checkPattern(pattern, name);
  checkParse(pattern);
  checkParse(name);
  FuzzInput tableBytes(reinterpret_cast<const uint8_t*>(input.rest().data()),
                       input.rest().size());
  std::string_view afterTable =
      input.rest().substr(std::min<size_t>(input.rest().size(), 2 * 26 + 1));
  std::string path(afterTable);
  checkParse(path);
  checkMap(tableBytes, path);
  return 0;
}
