// Scratch directories of PELLAX's own, outside the work directory and the
// host: where the setup check tries the scanner and the unpacker for real.
#include <cerrno>
#include <string>
#include <string_view>

#include "dos/dos_error.h"
#include "dos/dos_view.h"
#include "dos/file_error.h"
#include "os/system_failure.h"

namespace pellax {
namespace {

// $TMPDIR when a program tail can carry it (absolute, no blank: tails are
// split at blanks), else /tmp.
std::string scratchParent(Env& env) {
  std::string parent = env.getVariable("TMPDIR");
  if (parent.empty() || parent[0] != '/' ||
      parent.find(' ') != std::string::npos) {
    return "/tmp";
  }
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

// Names tried before giving up: a directory where every one is taken is
// no place for a scratch directory.
constexpr int kTries = 100;

}  // namespace

std::string DosView::makeScratchDirectory(std::string_view prefix) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = scratchParent(*this) + "/" + std::string(prefix);
  std::string path;
  try {
    for (int tried = 0; tried < kTries; ++tried) {
      unsigned char random[6];
      system_.randomBytes(random, sizeof random);
      path = stem;
      for (unsigned char byte : random) {
        path += kLetters[byte % (sizeof kLetters - 1)];
      }
      // Searchable by others, as a work directory must be: as root, the
      // unpacker tried here runs under an ID of its own. Not listable.
      if (system_.makeDirectory(path, 0711, Umask::kIgnored)) return path;
    }
    throwErrno(EEXIST, "creating directory", path);
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, path);
  }
}

void DosView::removeScratchDirectory(const std::string& nativeDirectory) {
  // Only the directory made: a link or anything else put in its place is
  // refused, never followed or removed.
  EntryLook look = system_.lookAt(nativeDirectory, Look::kNoFollow);
  if (look.kind != EntryKind::kDirectory) {
    int err = look.kind == EntryKind::kNone   ? look.error
              : look.kind == EntryKind::kLink ? ELOOP
                                              : ENOTDIR;
    throwFileError(system_, dosErrorFromErrno(err, err != ENOENT), "deleting",
                   nativeDirectory, nativeDirectory);
  }
  try {
    system_.removeTree(nativeDirectory, ShownPath{nativeDirectory, '/'});
  } catch (const SystemError& failure) {
    throwDosFailure(system_, failure, nativeDirectory);
  }
}

}  // namespace pellax
