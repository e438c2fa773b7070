// DosView's mapping and checks: native paths, wildcards, absolute paths,
// the chains of directories and the quiet reads (dos_view.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/directory_listing.h"
#include "dos/dos_path.h"
#include "dos/dos_view.h"
#include "os/system.h"

namespace pellax {

std::string DosView::nativePath(std::string_view dosPath) {
  return map(dosPath);
}

std::vector<std::string> DosView::expandWildcard(std::string_view dosPattern) {
  std::string_view pattern;
  std::string native = patternDirectory(dosPattern, &pattern);
  if (native.empty()) return {};
  return listMatchingPaths(system_, native, pattern);
}

std::string DosView::absolutePath(std::string_view dosPath) {
  ParsedDosPath parsed = parseDosPath(dosPath);
  std::string path(dosPath);
  char letter = static_cast<char>('A' + currentDrive_);
  switch (parsed.base) {
    case DosPathBase::kDrive:
    case DosPathBase::kNative:
      return path;
    case DosPathBase::kCurrentRoot:
      if (currentDrive_ != kNoDrive) return letter + (":" + path);
      std::replace(path.begin(), path.end(), '\\', '/');
      return path;
    case DosPathBase::kRelative:
      break;
  }
  if (path.empty()) return path;
  std::string here = system_.realPath(".");
  std::string root = system_.realPath(drives_.root(currentDrive_));
  bool haveRoot = !root.empty();
  if (root == "/") root.clear();
  bool onDrive = haveRoot && !here.empty() &&
                 (here == root || (here.size() > root.size() &&
                                   here.compare(0, root.size(), root) == 0 &&
                                   here[root.size()] == '/'));
  if (onDrive) {
    std::string below = here.substr(root.size());
    std::replace(below.begin(), below.end(), '/', '\\');
    return letter + (":" + below + "\\" + path);
  }
  std::replace(path.begin(), path.end(), '\\', '/');
  return (here == "/" ? "" : here) + "/" + path;
}

std::vector<FileIdentity> DosView::directoryChain(std::string_view dosPath) {
  return directoryChains({std::string(dosPath)}).front();
}

namespace {

// The chain of an absolute native path without "." or ".." parts, taken
// along its own parts when none of them is a link: then the path is its real
// path, and each part's look (not following it) is its look. Every part is
// looked at once for all paths (seen). Gives false, with nothing in *chain,
// when a part is a link or the path is not of that form: it must be resolved
// first.
bool chainAlongParts(System& system, const std::string& native,
                     std::map<std::string, EntryLook>& seen,
                     std::vector<FileIdentity>* chain) {
  if (native.empty() || native[0] != '/') return false;
  std::vector<std::string> prefixes = {"/"};
  std::string prefix;
  for (size_t at = 0; at < native.size();) {
    size_t next = native.find('/', at);
    if (next == std::string::npos) next = native.size();
    std::string_view part(native.data() + at, next - at);
    at = next + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return false;
    prefix += '/';
    prefix += part;
    prefixes.push_back(prefix);
  }
  std::vector<FileIdentity> along;
  for (const std::string& path : prefixes) {
    auto known = seen.find(path);
    if (known == seen.end()) {
      known = seen.emplace(path, system.lookAt(path, Look::kNoFollow)).first;
    }
    const EntryLook& looked = known->second;
    if (looked.kind == EntryKind::kLink) return false;
    // A missing part, or one that is no directory: no chain.
    if (looked.kind != EntryKind::kDirectory) return true;
    along.push_back(looked.identity);
  }
  chain->assign(along.rbegin(), along.rend());
  return true;
}

}  // namespace

std::vector<std::vector<FileIdentity>> DosView::directoryChains(
    const std::vector<std::string>& dosPaths) {
  std::vector<std::vector<FileIdentity>> chains;
  std::map<std::string, EntryLook> seen;
  // The directories above a resolved path, by real path, as first looked
  // at; an invalid identity for one that could not be.
  std::map<std::string, FileIdentity> above;
  for (const std::string& dosPath : dosPaths) {
    std::vector<FileIdentity>& chain = chains.emplace_back();
    // The path as written first: where it stands there whole, its chain
    // needs no lookup (and its parts are looked at once for all paths).
    std::string written = writtenNativePath(dosPath, drives_, currentDrive_);
    if (chainAlongParts(system_, written, seen, &chain) && !chain.empty()) {
      continue;
    }
    std::string native = map(dosPath);
    if (chainAlongParts(system_, native, seen, &chain)) continue;
    std::string real =
        native.empty() ? std::string() : system_.realPath(native);
    if (real.empty()) continue;
    // The path itself must be a directory; its look is the chain's first.
    EntryLook look = system_.lookAt(real, Look::kFollow);
    if (look.kind != EntryKind::kDirectory) continue;
    chain.push_back(look.identity);
    std::string path = real;
    while (!path.empty() && path != "/") {
      path.resize(path.rfind('/'));
      const std::string& shown = path.empty() ? "/" : path;
      auto known = above.find(shown);
      if (known == above.end()) {
        EntryLook up = system_.lookAt(shown, Look::kFollow);
        known = above.emplace(shown, up.identity).first;
      }
      if (known->second.valid) chain.push_back(known->second);
    }
  }
  return chains;
}

std::optional<std::string> DosView::readFileQuietly(std::string_view dosPath,
                                                    size_t maxBytes) {
  try {
    std::unique_ptr<NativeFile> file = openAsWritten(dosPath);
    if (file == nullptr) {
      std::string native = map(dosPath);
      if (native.empty()) return std::nullopt;
      file = system_.openFile(native, OpenMode::kRead);
    }
    // The size the open's own look found: a second look would only see
    // the same file a moment later (the read stops at its end either way).
    const FileStamp stamp = file->stamp();
    const uint64_t size = stamp.identity.valid ? stamp.size : file->size();
    std::string bytes;
    bytes.resize(std::min<uint64_t>(maxBytes, size));
    bytes.resize(file->read(bytes.data(), bytes.size()));
    return bytes;
  } catch (const SystemError&) {
    return std::nullopt;
  }
}

}  // namespace pellax
