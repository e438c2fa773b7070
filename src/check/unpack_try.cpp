// In the scratch directory: a stored ZIP that PELLAX makes is unpacked with
// the archiver entry that lists ZIP, if there is one, confined to its
// directory as a run's unpackers are; its file must come out whole.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/stored_zip.h"
#include "check/check_report.h"
#include "check/sections.h"
#include "config/archiver.h"
#include "config/command_line.h"
#include "tools/run_program.h"

namespace pellax {
namespace {

constexpr std::string_view kCheckMember = "CHECK.TXT";
constexpr std::string_view kCheckContent =
    "PELLAX setup check: this file came out of a ZIP that PELLAX made.\r\n";

void writeCheckZip(Env& env, const std::string& zip) {
  std::string bytes =
      storedZip({{std::string(kCheckMember), std::string(kCheckContent)}});
  std::unique_ptr<File> out = env.openFile(zip, OpenMode::kCreate);
  out->write(bytes.data(), bytes.size());
  out->close();
}

// The member as it came out, up to one byte more than was packed; nothing
// when it did not come out.
std::optional<std::string> memberThatCameOut(Env& env,
                                             const std::string& member) {
  if (!env.isPlainFile(member)) return std::nullopt;
  std::string content;
  std::unique_ptr<File> in = env.openFile(member, OpenMode::kRead);
  char block[512];
  while (size_t got = in->read(block, sizeof block)) {
    content.append(block, got);
    if (content.size() > kCheckContent.size()) break;
  }
  in->close();
  return content;
}

// Says how the unpack went, and the problem when it did not go right.
void judgeUnpack(CheckState& state, int k, const ProgramRun& run,
                 const std::optional<std::string>& content) {
  std::string label = "  archiver " + std::to_string(k) + " (ZIP)";
  std::string entry = "archiver " + std::to_string(k) + " (ZIP)";
  std::string member(kCheckMember);
  std::string result = "exit code " + std::to_string(run.word);
  if (run.word != 0) {
    state.say(label + ": " + result + ", failed");
    state.problem(entry + " gives exit code " + std::to_string(run.word) +
                  " for a good ZIP that PELLAX made: every ZIP upload would "
                  "be judged damaged (120)");
  } else if (!content) {
    state.say(label + ": " + result + ", but " + member + " did not come out");
    state.problem(entry + " gives exit code 0 but " + member +
                  " did not come out in its current directory: the scanner "
                  "would never see what ZIP uploads hold");
  } else if (*content != kCheckContent) {
    state.say(label + ": " + result + ", but " + member + " came out changed");
    state.problem(entry + " unpacks " + member +
                  " with other content than was packed");
  } else {
    state.say(label + ": " + result + ", " + member + " came out whole");
  }
}

// The ZIP entry's number, with its command built as a run builds it for an
// upload at zip; 0 (and the line that says why) when there is nothing to
// try.
int zipEntryToTry(CheckState& state, const std::string& zip,
                  HostConfiguration* built) {
  const HostConfigRecord& record = state.host->record;
  if (!isArchiverExtension("ZIP", record)) {
    state.say("unpack test: no archiver entry lists ZIP, nothing to try");
    return 0;
  }
  int k = chooseArchiver(record, "ZIP");
  loadHostConfiguration(state.env(), CommandLine({"AREA"}), "ZIP", zip, "",
                        built);
  if (built->unpackProgram.empty()) {
    state.say("unpack test: archiver " + std::to_string(k) +
              " lists ZIP with no program, nothing to try");
    return 0;
  }
  std::string found;
  if (!state.programFound(built->unpackProgram, &found)) {
    state.say("unpack test: skipped (the ZIP unpacker " + found + ")");
    return 0;
  }
  return k;
}

}  // namespace

void tryUnpacker(CheckState& state) {
  if (!state.hostRead || !state.inWorkDirectory) {
    state.say("unpack test: skipped (config.ra or WORKDIR could not be read)");
    return;
  }
  Env& env = state.env();
  std::string root = state.scratch();
  std::string zip = root + "/CHECK.ZIP";
  std::string into = root + "/UNPACK";
  auto built = std::make_unique<HostConfiguration>();
  int k = zipEntryToTry(state, zip, built.get());
  if (k == 0) return;
  env.makeDirectory(into);
  // Confined to the directory it unpacks into, as a run's unpackers are to
  // the work directory, and as root under an ID of its own: an unpacker
  // that must write elsewhere, or that only root may run, fails here as in
  // a run.
  std::string why;
  Confinement confinement = env.prepareConfinement(into, &why);
  if (confinement == Confinement::kRefused) {
    state.say("unpack test: skipped (" + why + ")");
    state.warn(
        "the scratch directory lies where unpackers cannot reach: "
        "set TMPDIR to a directory others may search");
    return;
  }
  state.say("unpack test in " + into +
            (confinement == Confinement::kConfined
                 ? " (confined to it, as in a run): "
                 : " (unconfined, as in a run on this system): ") +
            built->unpackProgram + built->unpackTail);
  writeCheckZip(env, zip);
  ProgramRun run =
      tryRunUnpackerIn(env, built->unpackProgram, built->unpackTail, into);
  if (!run.started) {
    state.say("  archiver " + std::to_string(k) + " (ZIP): cannot be started");
    state.problem("archiver " + std::to_string(k) +
                  " (ZIP) cannot be started: " + errorText(run.startError));
    return;
  }
  judgeUnpack(state, k, run,
              memberThatCameOut(env, into + "/" + std::string(kCheckMember)));
}

}  // namespace pellax
