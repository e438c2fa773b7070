// The real ArchiveLister (archive_listing.h): pellax-list, standing beside
// the run, for the library's types; lsar, started per archive, for the
// others.

#include <cctype>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/env.h"
#include "tools/archive_listing.h"

namespace pellax {
namespace {

constexpr std::string_view kListerName = "pellax-list";
constexpr char kLsar[] = "/usr/bin/lsar";
constexpr char kSevenZip[] = "/usr/bin/7z";
// The most of lsar's output that is read.
constexpr size_t kLongestLsarOutput = size_t{64} << 20;

// A listing with its failure set is how errors reach the caller.
ArchiveListing failed(std::string why) {
  ArchiveListing listing;
  listing.failure = std::move(why);
  return listing;
}

class ProgramLister : public ArchiveLister {
 public:
  explicit ProgramLister(Env& env) : env_(env) {}
  // The standing program is let go before its directory is removed, because it was started in that
  // directory. Left to the members' own destruction, it would go only after the removal.
  ~ProgramLister() override {
    lister_.reset();
    if (!scratch_.empty()) env_.removeScratchDirectory(scratch_);
  }
  ProgramLister(const ProgramLister&) = delete;
  ProgramLister& operator=(const ProgramLister&) = delete;

  ArchiveListing list(const std::string& nativeArchive, std::string_view type,
                      unsigned timeoutSeconds) override {
    switch (listerFor(type)) {
      case ListerKind::kLibrary:
        return listWithLibrary(nativeArchive, type, timeoutSeconds);
      case ListerKind::kLsar:
        return listWithLsar(nativeArchive);
      case ListerKind::kSevenZip:
        return listWithSevenZip(nativeArchive, type);
      case ListerKind::kNone:
        break;
    }
    return failed("no lister reads " + std::string(type) + " archives");
  }

  // Starts pellax-list ahead of the first archive. A failure is dropped here without harm to the
  // caller: list() finds no usable lister, tries again and reports the reason then.
  void prepare(std::string_view type) override {
    if (listerFor(type) != ListerKind::kLibrary) return;
    if (lister_ && lister_->usable()) return;
    std::string why;
    startLister(&why);
  }

 private:
  ArchiveListing listWithLibrary(const std::string& nativeArchive,
                                 std::string_view type,
                                 unsigned timeoutSeconds) {
    // A lister that has become unusable is replaced at the next archive, so one broken
    // conversation does not spoil the later ones. The request that broke it is not repeated.
    if (!lister_ || !lister_->usable()) {
      std::string why;
      if (!startLister(&why)) {
        return failed(std::string(kListerName) + " could not start: " + why);
      }
    }
    // One line holds the whole request: "L", then each format that may be tried, with a blank
    // before it, and a newline. The archive itself is passed to ask() separately.
    std::string request = "L";
    for (std::string_view format : libraryFormatsFor(type)) {
      request += ' ';
      request += format;
    }
    request += '\n';
    std::string answer, why;
    if (!lister_->ask(request, nativeArchive, timeoutSeconds, &answer, &why)) {
      return failed(std::string(kListerName) + ": " + why);
    }
    return decodeListing(answer);
  }

  bool startLister(std::string* why) {
    // Lets the old program go before a new one starts. The scratch directory is kept over restarts
    // and is shared with the programs started per archive.
    lister_.reset();
    if (scratch_.empty()) scratch_ = env_.makeScratchDirectory("pellax-list.");
    ProgramStart start;
    start.program = env_.programDirectory() + "/" + std::string(kListerName);
    start.directory = scratch_;
    lister_ = env_.startStandingProgram(start, why);
    return lister_ != nullptr;
  }

  // The output of a confined start of program with args (never shown on the
  // console); false when it could not start or said too much.
  bool listingOutput(const char* program, std::vector<std::string> args,
                     std::string* output, ProgramResult* result,
                     ArchiveListing* failure) {
    ProgramStart start;
    start.program = program;
    start.args = std::move(args);
    start.ownSession = true;
    start.confined = true;
    // It writes only its own empty directory; the archive, wherever it lies
    // in the work directory, is opened to it for reading for the start.
    if (scratch_.empty()) scratch_ = env_.makeScratchDirectory("pellax-list.");
    start.directory = scratch_;
    start.confinedToDirectory = true;
    bool tooLong = false;
    start.watchOutput = [&](std::string_view bytes) {
      // Once a piece would take the output past 64 MiB, tooLong stays set and nothing more is
      // added. Memory is bounded that way, and no smaller later piece can slip in behind a gap.
      // The limit holds for 7z as well as for lsar.
      if (output->size() + bytes.size() > kLongestLsarOutput) tooLong = true;
      if (!tooLong) output->append(bytes);
    };
    start.watchOnly = true;
    *result = env_.startProgram(start);
    if (!result->started) {
      *failure = failed(std::string(program) + " could not be started");
      return false;
    }
    if (tooLong) {
      *failure = failed(std::string(program) + "'s listing is too long");
      return false;
    }
    // The exit word is not judged here, as the two callers weigh it differently.
    return true;
  }

  // Read as the type alone (-t), whatever the name's extension says.
  ArchiveListing listWithSevenZip(const std::string& nativeArchive,
                                  std::string_view type) {
    std::string output;
    ProgramResult result;
    ArchiveListing listing;
    // "ARJ" becomes "-tarj". The cast to unsigned char is needed because tolower is undefined for
    // negative values other than EOF.
    std::string asType = "-t";
    for (char c : type) {
      asType += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The "--" ends the switches, so a path that begins with "-" is still read as the archive's
    // name.
    if (!listingOutput(kSevenZip, {"l", "-slt", asType, "--", nativeArchive},
                       &output, &result, &listing)) {
      return listing;
    }
    // Any word but 0 refuses the listing before it is parsed, warnings included, so a partial list
    // is not taken for the whole.
    if (result.word != 0) {
      return failed("7z ended with " + std::to_string(result.word));
    }
    return parseSevenZipSlt(output);
  }

  ArchiveListing listWithLsar(const std::string& nativeArchive) {
    std::string output;
    ProgramResult result;
    ArchiveListing listing;
    if (!listingOutput(kLsar, {"-j", nativeArchive}, &output, &result,
                       &listing)) {
      return listing;
    }
    listing = parseLsarJson(output);
    // The parser's own failure comes first, being more exact than a number. The exit word counts
    // only when the output parsed well, and then still turns the listing into a failure.
    if (listing.ok() && result.word != 0) {
      return failed("lsar ended with " + std::to_string(result.word));
    }
    return listing;
  }

  // Held by reference and used again in the destructor, so the Env must outlive the lister.
  Env& env_;
  std::string scratch_;
  std::unique_ptr<StandingProgram> lister_;
};

}  // namespace

std::unique_ptr<ArchiveLister> makeProgramLister(Env& env) {
  return std::make_unique<ProgramLister>(env);
}

}  // namespace pellax
