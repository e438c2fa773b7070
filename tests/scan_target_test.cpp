// End to end: what the scanner judges is what was uploaded. Uploads built
// from small files that could once pass unseen (an inner archive that writes
// over the outer archive's files, over itself or a link over a file, an
// unpacker that "succeeds" on data that is not its format, a catch-all
// archiver entry, a link that the nested pass writes through, a COMMENT.BAT
// shipped in the upload), inner archives and description files stored in
// lower case, NOSCAN DIZ with the real unzip, and every file of ClamAV's test
// corpus. All with the README's archiver table and scanner line, the real
// unpackers and clamscan, and a signature made at test time from the
// corpus's clam.exe and the EICAR file. Nothing outside the work directory
// may change in any of them (but the log, and what a case names).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "readme_support.h"
#include "reliability_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const std::string kCorpus = "/usr/share/clamav-testfiles";
const char kCommentCells[] = "PASS     YES     NO     YES     PASS ";
const char kImportedCells[] = "PASS     YES    YES      NO     PASS ";
const char kNoscanCells[] = " N/A      NO     NO      NO      N/A";
const char kNoscanImportedCells[] = " N/A      NO    YES      NO      N/A";
// Entries 7 to 9 empty, entry 10 the catch-all: every type that no entry
// lists goes to 7z.
// Entry 10, behind the README's table and empty entries, unpacks every type
// that no other entry lists.
std::string catchAllArchivers() {
  std::string text;
  for (size_t entry = archiverRows().size() + 1; entry < 10; ++entry) {
    text += "archiver -\n";
  }
  return text + "archiver - /usr/bin/7z x -y -bd @\n";
}

class ScanTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pathExists(kCorpus + "/clam.exe"))
        << "clamav-testfiles is not installed (scripts/deps test)";
    virus_ = readFile(kCorpus + "/clam.exe");
    writeFile(host.at("samples/CLAM.EXE"), virus_);
    writeFile(host.at("samples/EICAR.COM"), HostFixture::eicar());
    RunResult made = host.run(
        {"/bin/sh", "-c",
         "cd '" + host.at("samples") +
             "' && /usr/bin/sigtool --md5 CLAM.EXE EICAR.COM > ../CLAM.HDB"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    fs::remove_all(host.at("samples"));
    std::vector<std::string> lines =
        codeLinesStartingWith("SCANNER /usr/bin/clamscan ");
    ASSERT_FALSE(lines.empty()) << "the README's scanner line is gone";
    // A DOS path keeps the tail short: the command tail is cut at 126.
    scannerLine_ = lines[0] + " -d C:\\CLAM.HDB";
    std::vector<std::string> unopened = codeLinesStartingWith("UNOPENED ");
    ASSERT_FALSE(unopened.empty()) << "the README's UNOPENED line is gone";
    unopenedLine_ = unopened[0];
    useSettings();
    makeDirectories(host.at("FILES/UP"));
  }

  // PELLAX.CFG with the README's scanner line (its options, then more), its
  // UNOPENED line and further lines.
  void useSettings(const std::vector<std::string>& extra = {},
                   const std::string& moreOptions = "") {
    std::vector<std::string> lines = {
        "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        scannerLine_ + moreOptions, unopenedLine_};
    lines.insert(lines.end(), extra.begin(), extra.end());
    host.writeSettings(lines);
  }

  // The host: the README's archiver table, then extra entries, one area
  // C:\FILES\UP, then further lines.
  void makeReadmeHost(const std::string& extraArchivers = "",
                      const std::string& more = "") {
    std::string text = "filebase C:\\FDB\n";
    for (const auto& [extension, command] : archiverRows()) {
      text += "archiver " + extension + " " + command + "\n";
    }
    host.makeHost(text + extraArchivers + "area C:\\FILES\\UP\n" + more);
  }

  // The tree outside the work directory, the log and the run's output, and
  // outside the changing paths.
  std::map<std::string, std::string> outside(
      std::vector<std::string> changing) const {
    changing.insert(changing.end(), {"WORK", "LOGS", "run-output.txt",
                                     HostFixture::kUseRecord});
    return snapshotTree(host.root(), changing);
  }

  // Runs pellax with args; expects it to end within 60 s with code, nothing
  // outside the work directory changed but under changing, and an empty
  // work directory. Gives its output.
  std::string runExpecting(const std::vector<std::string>& args, int code,
                           const std::vector<std::string>& changing = {}) {
    return runExpectingOneOf(args, {code}, changing);
  }
  std::string runExpectingOneOf(const std::vector<std::string>& args,
                                const std::vector<int>& codes,
                                const std::vector<std::string>& changing = {}) {
    auto before = outside(changing);
    std::vector<std::string> argv = {HostFixture::binary("pellax")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    std::optional<int> got = finishWithin(host, host.start(argv), 60, &output);
    EXPECT_TRUE(got.has_value()) << "the run did not end";
    EXPECT_NE(std::find(codes.begin(), codes.end(), got.value_or(-1)),
              codes.end())
        << got.value_or(-1) << "\n"
        << output;
    EXPECT_EQ(treeChanges(before, outside(changing)),
              std::vector<std::string>{});
    EXPECT_TRUE(host.entries("WORK").empty())
        << ::testing::PrintToString(host.entries("WORK"));
    return output;
  }

  // Puts the upload alone into C:\FILES\UP.
  void upload(const std::string& name, const std::string& bytes) {
    fs::remove_all(host.at("FILES/UP"));
    writeFile(host.at("FILES/UP/" + name), bytes);
  }

  std::string zipBytes(const std::map<std::string, std::string>& files) {
    return host.zipBytes(files);
  }

  // An archive of a README type holding one file, made by its own tool.
  std::string archiveBytes(const std::string& extension,
                           const std::string& member,
                           const std::string& content) {
    EXPECT_TRUE(makeArchive(host, extension, "staging.arc", member, content));
    std::string bytes = readFile(host.at("staging.arc"));
    fs::remove(host.at("staging.arc"));
    return bytes;
  }

  HostFixture host;
  std::string virus_;
  std::string scannerLine_;
  std::string unopenedLine_;
};

TEST_F(ScanTargetTest, UploadsThatOncePassedUnseenEndWith121) {
  struct Case {
    const char* name;
    std::string uploadName;
    std::string bytes;
    std::string archivers;  // after the README's
    int withUpload;         // the exit code with the upload scanned too
    int workDirectoryOnly;  // with SCANUPLOAD NO
  };
  const Case cases[] = {
      {"an inner archive's file of the same name as the outer's", "NEW.ZIP",
       zipBytes({{"CLAM.EXE", virus_},
                 {"INNER.ZIP", zipBytes({{"CLAM.EXE", "harmless"}})}}),
       "", 121, 121},
      {"an inner archive whose only entry is itself", "NEW.ZIP",
       zipBytes(
           {{"INNER.ZIP",
             zipBytes({{"INNER.ZIP", zipBytes({{"CLAM.EXE", virus_}})}})}}),
       "", 121, 121},
      {"an inner archive's link over the outer's file", "NEW.ZIP",
       zipBytes({{"CLAM.EXE", virus_},
                 {"INNER.ZIP", storedZip({{"CLAM.EXE", "/dev/null", true}})}}),
       "", 121, 121},
      // lha returns 0 on data that is not its format and unpacks nothing:
      // its listing fails, so it is not checked to the end, with the upload
      // scanned or not.
      {"an LZH that is not one", "NEW.LZH", virus_, "", 121, 120},
      {"an LZH that is not one, inside a ZIP", "NEW.ZIP",
       zipBytes({{"X.LZH", virus_}, {"README.TXT", "read me"}}), "", 121, 121},
      // 7z "unpacks" the executable into its sections.
      {"entry 10 as a catch-all", "CLAM.EXE", virus_, catchAllArchivers(), 121,
       0},
      {"a link to outside that the inner archive writes through", "NEW.ZIP",
       storedZip({{"D", "../FILES/UP", true},
                  {"INNER.ZIP", zipBytes({{"D/F.TXT", virus_}})}}),
       "", 121, 121},
      {"a link where the inner archive's directory would go", "NEW.ZIP",
       storedZip({{"INNER.ZIP~1", "../FILES/UP", true},
                  {"INNER.ZIP", zipBytes({{"F.TXT", virus_}})}}),
       "", 121, 121},
  };
  for (const Case& c : cases) {
    for (bool scanUpload : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (scanUpload ? "" : ", SCANUPLOAD NO"));
      makeReadmeHost(c.archivers);
      useSettings(scanUpload ? std::vector<std::string>{}
                             : std::vector<std::string>{"SCANUPLOAD NO"});
      upload(c.uploadName, c.bytes);
      runExpecting({"C:\\FILES\\UP\\" + c.uploadName},
                   scanUpload ? c.withUpload : c.workDirectoryOnly);
    }
  }
}

TEST_F(ScanTargetTest, CommentBatchShippedInTheUploadIsNeverUsed) {
  std::vector<std::string> comment = codeLinesStartingWith("COMMENT ZIP ");
  ASSERT_FALSE(comment.empty());
  useSettings({comment[0]});
  writeFile(host.at("PELLAX/COMMENT.TXT"), "Checked.\r\n");
  ASSERT_EQ(mkfifo(host.at("FIFO").c_str(), 0644), 0);
  makeReadmeHost();
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"a relative link to the settings file",
       storedZip({{"COMMENT.BAT", "../PELLAX/PELLAX.CFG", true},
                  {"README.TXT", "read me"}})},
      {"the link in lower case",
       storedZip({{"comment.bat", "../PELLAX/PELLAX.CFG", true}})},
      {"a link to a FIFO", storedZip({{"COMMENT.BAT", "../FIFO", true}})},
      {"a directory", zipBytes({{"COMMENT.BAT/X.TXT", "x"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload("NEW.ZIP", c.bytes);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    // Twice: a settings file written through would end the second with 99.
    for (int run = 0; run < 2; ++run) {
      runExpecting({"C:\\FILES\\UP\\NEW.ZIP", "CMT"}, 0, {"FILES/UP/NEW.ZIP"});
    }
    EXPECT_EQ(host.records(), std::vector<std::string>(
                                  2, recordCells(1, "NEW.ZIP", kCommentCells)));
    RunResult shown =
        host.run({"/usr/bin/unzip", "-z", host.at("FILES/UP/NEW.ZIP")});
    EXPECT_NE(shown.output.find("Checked."), std::string::npos) << shown.output;
  }

  // An area run goes past a directory of that name to the next file.
  fs::remove_all(host.at("FILES/UP"));
  host.makeZip("FILES/UP/A.ZIP", {{"COMMENT.BAT/X.TXT", "x"}});
  host.makeZip("FILES/UP/B.ZIP", {{"B.TXT", "b"}});
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  runExpecting({"AREA", "1", "CMT"}, 0, {"FILES/UP"});
  EXPECT_EQ(host.records(),
            (std::vector<std::string>{recordCells(1, "A.ZIP", kCommentCells),
                                      recordCells(1, "B.ZIP", kCommentCells)}));
}

TEST_F(ScanTargetTest, InnerArchivesStoredInLowerCaseReachTheirUnpackers) {
  makeReadmeHost();
  std::vector<std::string> types;
  for (const auto& row : archiverRows()) {
    if (std::find(types.begin(), types.end(), row.first) == types.end()) {
      types.push_back(row.first);
    }
  }
  for (const std::string& type : types) {
    std::string lower = type;
    for (char& ch : lower) ch = static_cast<char>(tolower(ch));
    for (const std::string& name : {"inner." + lower, "Inner." + lower}) {
      for (bool infected : {false, true}) {
        // The README's line, and a scanner that only the unpack can show the
        // virus to: it reads no archive and is not given the upload.
        for (bool onlyTheUnpack : {false, true}) {
          SCOPED_TRACE(
              name + (infected ? " with the virus" : " clean") +
              (onlyTheUnpack ? ", --scan-archive=no, SCANUPLOAD NO" : ""));
          useSettings(onlyTheUnpack ? std::vector<std::string>{"SCANUPLOAD NO"}
                                    : std::vector<std::string>{},
                      onlyTheUnpack ? " --scan-archive=no" : "");
          std::string inner =
              infected ? archiveBytes(type, "clam.exe", virus_)
                       : archiveBytes(type, "hello.txt", "hello\r\n");
          upload("NEW.ZIP", zipBytes({{name, inner}, {"TOP.TXT", "top"}}));
          runExpecting({"C:\\FILES\\UP\\NEW.ZIP"}, infected ? 121 : 0);
        }
      }
    }
  }
}

TEST_F(ScanTargetTest, NoscanDizWithTheReadmeUnzipImportsWhatCameOut) {
  makeReadmeHost("",
                 "file 1 OLD.ZIP Uploaded by a caller\n"
                 "file 1 A.ZIP\nfile 1 B.ZIP\nfile 1 C.ZIP\nfile 1 D.ZIP\n");
  host.makeZip("FILES/UP/A.ZIP",
               {{"FILE_ID.DIZ", "From A\r\n"}, {"README.TXT", "a"}});
  host.makeZip("FILES/UP/B.ZIP",
               {{"DESC.SDN", "From B\r\n"}, {"DESC.SDI", "Not this\r\n"}});
  host.makeZip("FILES/UP/C.ZIP", {{"README.TXT", "c"}});
  host.makeZip(
      "FILES/UP/D.ZIP",
      {{"FILE_ID.DIZ", "From D\r\n"}, {"DESC.SDN", "n"}, {"DESC.SDI", "i"}});
  std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  std::string output = runExpecting({"AREA", "1", "NOSCAN", "DIZ"}, 0, {"FDB"});
  EXPECT_EQ(host.records(),
            (std::vector<std::string>{
                recordCells(1, "A.ZIP", kNoscanImportedCells),
                recordCells(1, "B.ZIP", kNoscanImportedCells),
                recordCells(1, "C.ZIP", kNoscanCells),
                recordCells(1, "D.ZIP", kNoscanImportedCells)}));
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")),
            text + std::string("From A\r\n \0From B\r\n \0From D\r\n \0", 30));
  // unzip says 11 for the names it did not find; nothing is tested.
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) {
    EXPECT_NE(output.find(std::string(name) +
                          ": errorlevel 11 returned by unpacker; with NOSCAN "
                          "the archive is not tested"),
              std::string::npos)
        << output;
  }
  EXPECT_EQ(output.find("D.ZIP: errorlevel"), std::string::npos) << output;
  EXPECT_EQ(checkDatabase(host, 1).exitCode, 0);
}

TEST_F(ScanTargetTest, DescriptionFilesStoredInAnyCaseAreImported) {
  const std::string files =
      "file 1 OLD.ZIP Uploaded by a caller\n"
      "file 1 A.ZIP\nfile 1 B.ZIP\nfile 1 C.ZIP\n";
  makeReadmeHost("", files);
  host.makeZip("FILES/UP/A.ZIP", {{"file_id.diz", "From A\r\n"}});
  host.makeZip("FILES/UP/B.ZIP", {{"Desc.Sdn", "From B\r\n"}});
  host.makeZip("FILES/UP/C.ZIP", {{"desc.sdi", "From C\r\n"}});
  std::string text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  runExpecting({"AREA", "1", "DIZ"}, 0, {"FDB"});
  EXPECT_EQ(host.records(), (std::vector<std::string>{
                                recordCells(1, "A.ZIP", kImportedCells),
                                recordCells(1, "B.ZIP", kImportedCells),
                                recordCells(1, "C.ZIP", kImportedCells)}));
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")),
            text + std::string("From A\r\n \0From B\r\n \0From C\r\n \0", 30));

  // With NOSCAN, unzip takes the three names as written unless told -C.
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /usr/bin/unzip -o -qq -C @\n"
      "area C:\\FILES\\UP\n" +
      files);
  text = readFile(host.at("FDB/TXT/FDB1.TXT"));
  fs::remove(host.at("LOGS/PELLAX.LOG"));
  runExpecting({"AREA", "1", "NOSCAN", "DIZ"}, 0, {"FDB"});
  EXPECT_EQ(host.records(),
            (std::vector<std::string>{
                recordCells(1, "A.ZIP", kNoscanImportedCells),
                recordCells(1, "B.ZIP", kNoscanImportedCells),
                recordCells(1, "C.ZIP", kNoscanImportedCells)}));
  EXPECT_EQ(readFile(host.at("FDB/TXT/FDB1.TXT")),
            text + std::string("From A\r\n \0From B\r\n \0From C\r\n \0", 30));
}

// PROGRAM WORKDIR UPLOAD OPTIONS: the upload is an argument of its own, so a
// blank in its native path does not split it and a tail at the 126-character
// cut keeps every option.
TEST_F(ScanTargetTest, ScannerIsGivenTheWorkDirectoryTheUploadAndTheOptions) {
  std::string scanner = writeStub(host, "ARGS.SH", "printf 'ARG %s\\n' \"$@\"");
  // "C:\WORK\*.*" and two blanks, then options up to exactly 126
  // characters: 36 times "-o", and a last one that ends at the cut.
  std::vector<std::string> optionWords(36, "-o");
  optionWords.push_back("-" + std::string(126 - 13 - 36 * 3 - 1, 'E'));
  std::string options;
  for (const std::string& word : optionWords) {
    options += (options.empty() ? "" : " ") + word;
  }
  ASSERT_EQ(13 + options.size(), 126u);
  std::string drive = host.at("with blank");
  makeDirectories(drive + "/UP");
  host.makeHost(
      "filebase C:\\FDB\narchiver ZIP /usr/bin/unzip -o -qq @\narea D:\\UP\n");
  host.makeZip("with blank/UP/NEW.ZIP", {{"A.TXT", "a"}});
  for (bool scanUpload : {true, false}) {
    SCOPED_TRACE(scanUpload ? "the upload too" : "SCANUPLOAD NO");
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG",
                                      "SCANNER " + scanner + " " + options};
    if (!scanUpload) lines.push_back("SCANUPLOAD NO");
    host.writeSettings(lines);
    RunResult run =
        host.runPellax({"D:\\UP\\NEW.ZIP"}, {{"PELLAX_DRIVE_D", drive}});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    std::vector<std::string> want = {host.at("WORK")};
    if (scanUpload) want.push_back(drive + "/UP/NEW.ZIP");
    want.insert(want.end(), optionWords.begin(), optionWords.end());
    // The stub prints its arguments (it may write nowhere outside).
    std::vector<std::string> got;
    const std::string& text = run.output;
    for (size_t start = 0, end;
         (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = text.substr(start, end - start);
      if (line.rfind("ARG ", 0) == 0) got.push_back(line.substr(4));
    }
    EXPECT_EQ(got, want);
  }
}

// Every file of ClamAV's test corpus, uploaded as it is under a DOS name of
// its type: with the README's table each ends with 121. With a catch-all
// entry 10 as well, none may pass: 7z refuses some executables (120, a
// damaged archive) and "unpacks" others, whose upload the scanner judges.
TEST_F(ScanTargetTest, EveryCorpusFileEndsWith121) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 40u);
  // The signature flags every one of them when clamscan reads it directly.
  for (const std::string& file : files) {
    RunResult direct = host.run(
        {"/usr/bin/clamscan", "--no-summary", "-d", host.at("CLAM.HDB"), file});
    EXPECT_EQ(direct.exitCode, 1) << direct.output;
  }
  for (const std::string& archivers : {std::string(), catchAllArchivers()}) {
    makeReadmeHost(archivers);
    int n = 0;
    for (const std::string& file : files) {
      // The type the name ends with, as a DOS extension.
      std::string path = fs::path(file).filename().string();
      std::string type = path.substr(path.rfind('.') + 1, 3);
      for (char& ch : type) ch = static_cast<char>(toupper(ch));
      char name[16];
      snprintf(name, sizeof name, "F%02d.%s", ++n, type.c_str());
      SCOPED_TRACE(std::string(name) + " from " + path +
                   (!archivers.empty() ? ", catch-all entry 10" : ""));
      upload(name, readFile(file));
      runExpectingOneOf({std::string("C:\\FILES\\UP\\") + name},
                        !archivers.empty() ? std::vector<int>{120, 121}
                                           : std::vector<int>{121});
    }
  }
}

}  // namespace
}  // namespace pellax::testing
