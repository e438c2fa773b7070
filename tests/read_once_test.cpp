// End to end: with SCANNER clamd: (by its socket and over TCP) and a second
// clamd named by RAWSCANNER whose clamd.conf says ScanArchive no, a ZIP
// upload that was unpacked to the end reaches the first clamd as its tree
// and its skeleton (the bytes that are no entry's data), never whole, so it
// does not unpack it again, and the second clamd whole, which reads it as one
// file; any upload with bytes that are neither goes whole to SCANNER, as
// does every upload without RAWSCANNER. Against two real clamds whose
// signatures are made at test time: the EICAR file's hash, ClamAV's
// clam.exe's hash, the hash of one whole ZIP, and EICAR's text anywhere in a
// file. The cases first show what a clamd with ScanArchive no finds in each
// upload given to it whole, against one that unpacks: the facts the two
// profiles rest on. The console says where clamd found it: in the tree
// (C:\WORK\...), in the skeleton (C:\WORK\HEADERS~1\NEW.ZIP) or in the
// upload whole.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace fs = std::filesystem;

namespace pellax::testing {
namespace {

const std::string kCorpus = "/usr/share/clamav-testfiles";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Bytes that do not deflate: an upload of them stays as large as they are.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 2463534242u;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

// The upload whose whole-file hash the suite's clamds hold as a signature:
// stored, so its bytes are the same in every run.
std::string hashedZip() {
  return storedZip(
      {{"README.TXT", "a known release\n"}, {"PAD.BIN", noise(80 * 1024)}});
}

class ReadOnceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TempDir;
    HostFixture staging;
    writeFile(staging.at("clam.exe"), readFile(kCorpus + "/clam.exe"));
    writeFile(staging.at("HASHED.ZIP"), hashedZip());
    RunResult hashed =
        staging.run({"/bin/sh", "-c",
                     "cd '" + staging.root() +
                         "' && /usr/bin/sigtool --md5 clam.exe HASHED.ZIP"});
    EXPECT_EQ(hashed.exitCode, 0) << hashed.output;
    const std::map<std::string, std::string> databases = {
        {"clam.hdb", hashed.output},
        {"body.ndb", "EICAR.Body:0:*:" + hexOf(HostFixture::eicar()) + "\n"}};
    auto tcp = [](int port) {
      return "TCPSocket " + std::to_string(port) + "\nTCPAddr 127.0.0.1\n";
    };
    port_ = freePort();
    clamd_ =
        TestClamd::start(home_->at("clamd"), tcp(port_), databases).release();
    rawPort_ = freePort();
    raw_ = TestClamd::start(home_->at("raw"),
                            tcp(rawPort_) + "ScanArchive no\n", databases)
               .release();
  }
  static void TearDownTestSuite() {
    delete clamd_;
    clamd_ = nullptr;
    delete raw_;
    raw_ = nullptr;
    delete home_;
    home_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(clamd_, nullptr) << "no clamd for this suite";
    ASSERT_NE(raw_, nullptr) << "no clamd with ScanArchive no for this suite";
    ASSERT_TRUE(pathExists(kCorpus + "/clam.zip"))
        << "clamav-testfiles is not installed (scripts/deps test)";
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
  }

  // The scanner lines of a profile, and what a run with it shows.
  struct Profile {
    std::string name;
    std::vector<std::string> lines;
    // What a run with it shows: the rows' paths (a clamd with ScanArchive
    // no reads large ZIPs whole), the upload always whole (SCANNER alone),
    // or only the rows' exit codes.
    enum class Shows { kRowsPaths, kWholeOnly, kCodes } shows;
  };
  std::vector<Profile> profiles() const {
    const std::string tcp = "clamd:tcp://127.0.0.1:";
    return {
        {"SCANNER alone",
         {"SCANNER clamd:" + clamd_->socket()},
         Profile::Shows::kWholeOnly},
        {"both by socket",
         {"SCANNER clamd:" + clamd_->socket(),
          "RAWSCANNER clamd:" + raw_->socket()},
         Profile::Shows::kRowsPaths},
        {"both over TCP",
         {"SCANNER " + tcp + std::to_string(port_),
          "RAWSCANNER " + tcp + std::to_string(rawPort_), "SCANNET 127.0.0.1"},
         Profile::Shows::kRowsPaths},
        // A RAWSCANNER that unpacks archives costs time, never a verdict.
        {"RAWSCANNER at the unpacking clamd",
         {"SCANNER clamd:" + clamd_->socket(),
          "RAWSCANNER " + tcp + std::to_string(port_), "SCANNET 127.0.0.1"},
         Profile::Shows::kCodes},
    };
  }

  void writeProfile(const Profile& profile) {
    std::vector<std::string> lines = {"WORKDIR C:\\WORK",
                                      "LOGFILE C:\\LOGS\\PELLAX.LOG"};
    lines.insert(lines.end(), profile.lines.begin(), profile.lines.end());
    host.writeSettings(lines);
  }

  // Runs a shell command in the host's root; fails the test when it fails.
  void shell(const std::string& command) {
    RunResult run =
        host.run({"/bin/sh", "-c", "cd '" + host.root() + "' && " + command});
    ASSERT_EQ(run.exitCode, 0) << command << "\n" << run.output;
  }

  // What clamdscan names for the file with the clamd's configuration: the
  // signature, or "OK".
  std::string clamdscanSays(const TestClamd& clamd, const std::string& path) {
    RunResult run = host.run({"/usr/bin/clamdscan", "--no-summary", "--fdpass",
                              "--config-file=" + clamd.config(), path});
    const std::string line = run.output.substr(0, run.output.find('\n'));
    if (line.ends_with(": OK")) return "OK";
    if (!line.ends_with(" FOUND")) return "clamdscan said: " + run.output;
    const std::string named = line.substr(0, line.size() - 6);
    return named.substr(named.rfind(' ') + 1);
  }

  struct Case {
    std::string name;
    std::function<void()> make;  // writes the upload
    int code;
    // With both clamds: what the console must name ("SIGNATURE in PATH"),
    // and must not.
    std::vector<std::string> found;
    std::string notFound;
    // What each clamd finds in the upload given to it whole (clamdscan):
    // a signature or "OK"; "" where the row does not measure it.
    std::string raw = "";
    std::string unpacking = "";
  };
  std::vector<Case> cases();

  static TempDir* home_;
  static TestClamd* clamd_;
  static TestClamd* raw_;
  static int port_;
  static int rawPort_;
  HostFixture host;
};

TempDir* ReadOnceTest::home_ = nullptr;
TestClamd* ReadOnceTest::clamd_ = nullptr;
TestClamd* ReadOnceTest::raw_ = nullptr;
int ReadOnceTest::port_ = 0;
int ReadOnceTest::rawPort_ = 0;

const char kUpload[] = "FILES/UP/NEW.ZIP";

std::vector<ReadOnceTest::Case> ReadOnceTest::cases() {
  const std::string eicar = HostFixture::eicar();
  const std::string upload = kUpload;
  const std::string whole = " in C:\\FILES\\UP\\NEW.ZIP";
  const std::string skeleton = " in C:\\WORK\\HEADERS~1\\NEW.ZIP";
  const std::string body = "EICAR.Body.UNOFFICIAL";
  // Every upload but the small one is past the size from which on clamd is
  // given the skeleton (upload_scan.h: 64 KiB).
  const std::string pad = noise(80 * 1024);
  // EICAR's text in a file that deflates: its compressed bytes hold no
  // trace of it.
  const std::string deflating = eicar + std::string(4000, ' ');
  auto withComment = [this, upload](const std::string& comment) {
    writeFile(host.at("comment.txt"), comment);
    shell("/usr/bin/zip -q -z " + upload + " < comment.txt");
  };
  return {
      {"clean, with a comment",
       [=, this] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}, {"PAD.BIN", pad}});
         withComment("Uploaded to a BBS\n");
       },
       0,
       {},
       "HEADERS~",
       "OK",
       "OK"},
      {"the ZIP whose whole-file hash is a signature",
       [=, this] { writeFile(host.at(upload), hashedZip()); },
       121,
       {"HASHED.ZIP.UNOFFICIAL" + whole},
       "",
       "HASHED.ZIP.UNOFFICIAL",
       "HASHED.ZIP.UNOFFICIAL"},
      {"EICAR as an entry",
       [=, this] {
         host.makeZip(upload, {{"EICAR.COM", eicar}, {"PAD.BIN", pad}});
       },
       121,
       {"in C:\\WORK\\EICAR.COM"},
       "EICAR.COM.UNOFFICIAL" + whole},
      {"EICAR deflated in an entry",
       [=, this] {
         host.makeZip(upload, {{"E.TXT", deflating}, {"PAD.BIN", pad}});
       },
       121,
       {body + " in C:\\WORK\\E.TXT"},
       whole,
       "OK",
       body},
      {"EICAR in a ZIP inside the ZIP",
       [=, this] {
         host.makeZip(upload, {{"INNER.ZIP", host.zipBytes({{"E.COM", eicar}})},
                               {"PAD.BIN", pad}});
       },
       121,
       {"\\E.COM"},
       ""},
      {"EICAR in the ZIP's comment",
       [=, this] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}, {"PAD.BIN", pad}});
         withComment(eicar);
       },
       121,
       {body + skeleton, body + whole},
       "",
       body,
       body},
      {"EICAR in the comment beside the upload's own HEADERS~1 and headers~2",
       [=, this] {
         host.makeZip(upload, {{"HEADERS~1/README.TXT", "a text\n"},
                               {"headers~2/README.TXT", "a text\n"},
                               {"PAD.BIN", pad}});
         withComment(eicar);
       },
       121,
       {body + " in C:\\WORK\\HEADERS~2\\NEW.ZIP"},
       ""},
      {"EICAR in the comment of a ZIP too small to be worth a skeleton",
       [=, this] {
         host.makeZip(upload, {{"README.TXT", "a text\n"}});
         withComment(eicar);
       },
       121,
       {body + whole},
       "HEADERS~"},
      {"EICAR appended after the ZIP",
       [=, this] {
         writeFile(host.at(upload), host.zipBytes({{"README.TXT", "a text\n"},
                                                   {"PAD.BIN", pad}}) +
                                        eicar);
       },
       121,
       {body + whole},
       "HEADERS~",
       body,
       body},
      {"EICAR in a stub before the ZIP, its offsets adjusted",
       [=, this] {
         writeFile(host.at(upload), "MZ" + eicar +
                                        host.zipBytes({{"README.TXT", "a\n"},
                                                       {"PAD.BIN", pad}}));
         shell("/usr/bin/zip -q -A " + upload);
       },
       121,
       {body + whole},
       "HEADERS~"},
      // Only a clamd that unpacks finds an archive in a stub: the upload
      // goes whole to SCANNER.
      {"a ZIP of EICAR deflated in a stub before the ZIP",
       [=, this] {
         writeFile(host.at(upload), "MZ" + std::string(2000, '\0') +
                                        host.zipBytes({{"E.TXT", deflating}}) +
                                        host.zipBytes({{"README.TXT", "a\n"},
                                                       {"PAD.BIN", pad}}));
         shell("/usr/bin/zip -q -A " + upload);
       },
       121,
       {body + whole},
       "HEADERS~",
       "OK",
       body},
      // Uploads that once passed unseen: the tree alone judges them.
      {"an inner archive's file of the same name as the outer's",
       [=, this] {
         host.makeZip(upload,
                      {{"EICAR.COM", eicar},
                       {"INNER.ZIP", host.zipBytes({{"EICAR.COM", "none"}})},
                       {"PAD.BIN", pad}});
       },
       121,
       {"in C:\\WORK\\EICAR.COM"},
       ""},
      {"an inner archive's link over the outer's file",
       [=, this] {
         host.makeZip(upload, {{"EICAR.COM", eicar},
                               {"INNER.ZIP",
                                storedZip({{"EICAR.COM", "/dev/null", true}})},
                               {"PAD.BIN", pad}});
       },
       121,
       {"in C:\\WORK\\EICAR.COM"},
       ""},
      {"a link to outside that the inner archive writes through",
       [=, this] {
         writeFile(
             host.at(upload),
             storedZip({{"D", "../FILES/UP", true},
                        {"INNER.ZIP", host.zipBytes({{"D/F.COM", eicar}})},
                        {"PAD.BIN", pad}}));
       },
       121,
       {"\\F.COM"},
       ""},
      {"ClamAV's clam.exe in a ZIP",
       [=, this] {
         host.makeZip(upload, {{"clam.exe", readFile(kCorpus + "/clam.exe")},
                               {"PAD.BIN", pad}});
       },
       121,
       {"in C:\\WORK\\clam.exe"},
       whole,
       "OK",
       "clam.exe.UNOFFICIAL"},
  };
}

// The facts the second profile rests on: a clamd with ScanArchive no still
// matches a ZIP's whole-file hash and EICAR's text in its comment or after
// it, and finds nothing that only unpacking shows.
TEST_F(ReadOnceTest, ScanArchiveNoReadsTheUploadAsOneFile) {
  int measured = 0;
  for (const Case& c : cases()) {
    if (c.raw.empty()) continue;
    SCOPED_TRACE(c.name);
    ++measured;
    fs::remove_all(host.at("FILES/UP"));
    makeDirectories(host.at("FILES/UP"));
    c.make();
    EXPECT_EQ(clamdscanSays(*raw_, host.at(kUpload)), c.raw);
    EXPECT_EQ(clamdscanSays(*clamd_, host.at(kUpload)), c.unpacking);
  }
  EXPECT_GE(measured, 6);
}

TEST_F(ReadOnceTest, EveryVirusIsFoundWhereverTheUploadHidesIt) {
  const std::vector<Case> table = cases();
  for (const Profile& profile : profiles()) {
    writeProfile(profile);
    for (const Case& c : table) {
      SCOPED_TRACE(c.name + " with " + profile.name);
      fs::remove_all(host.at("FILES/UP"));
      makeDirectories(host.at("FILES/UP"));
      c.make();
      const std::string before = readFile(host.at(kUpload));
      if (!contains(c.name, "too small")) {
        EXPECT_GE(before.size(), 64u * 1024) << "the row needs more padding";
      }
      RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
      EXPECT_EQ(run.exitCode, c.code) << run.output;
      if (profile.shows == Profile::Shows::kRowsPaths) {
        for (const std::string& found : c.found) {
          EXPECT_TRUE(contains(run.output, found)) << found << "\n"
                                                   << run.output;
        }
        if (!c.notFound.empty()) {
          EXPECT_FALSE(contains(run.output, c.notFound)) << run.output;
        }
      } else if (profile.shows == Profile::Shows::kWholeOnly) {
        // One clamd judges every upload whole, as before the second.
        EXPECT_FALSE(contains(run.output, "HEADERS~")) << run.output;
      }
      EXPECT_EQ(readFile(host.at(kUpload)), before);
      EXPECT_TRUE(host.entries("WORK").empty())
          << ::testing::PrintToString(host.entries("WORK"));
    }
  }
}

// A clamd that cannot be reached could not judge what it was to read: the
// upload is not scanned (122), unless the other clamd found a virus (121).
// An upload too small for the two profiles never reaches RAWSCANNER's.
TEST_F(ReadOnceTest, AVirusInEitherWinsThenAClamdThatCouldNotJudge) {
  const std::string gone = home_->at("gone/clamd.sock");
  const std::string pad = noise(80 * 1024);
  const std::string eicar = HostFixture::eicar();
  const std::string deflating = eicar + std::string(4000, ' ');
  const std::vector<std::string> rawGone = {"SCANNER clamd:" + clamd_->socket(),
                                            "RAWSCANNER clamd:" + gone};
  const std::vector<std::string> scannerGone = {
      "SCANNER clamd:" + gone, "RAWSCANNER clamd:" + raw_->socket()};
  struct Row {
    std::string name;
    std::vector<std::string> scanners;
    std::map<std::string, std::string> files;  // of the upload, by zip
    std::string whole;  // or the upload's bytes, when not empty
    int code;
  };
  const std::vector<Row> rows = {
      {"clean, RAWSCANNER gone", rawGone, {{"PAD.BIN", pad}}, "", 122},
      {"a virus in the tree, RAWSCANNER gone",
       rawGone,
       {{"E.TXT", deflating}, {"PAD.BIN", pad}},
       "",
       121},
      {"small and clean, RAWSCANNER gone", rawGone, {{"A.TXT", "a\n"}}, "", 0},
      {"clean, SCANNER gone", scannerGone, {{"PAD.BIN", pad}}, "", 122},
      {"the hashed ZIP, SCANNER gone", scannerGone, {}, hashedZip(), 121},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeProfile({row.name, row.scanners, Profile::Shows::kCodes});
    fs::remove_all(host.at("FILES/UP"));
    makeDirectories(host.at("FILES/UP"));
    if (row.whole.empty()) {
      host.makeZip(kUpload, row.files);
    } else {
      writeFile(host.at(kUpload), row.whole);
    }
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, row.code) << run.output;
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

// A RAWSCANNER line a run cannot use ends it before anything is done (99),
// the console saying what to mend; the upload stays as it was.
TEST_F(ReadOnceTest, ARawScannerLineARunCannotUseEndsItWith99) {
  const std::string raw = "RAWSCANNER clamd:" + raw_->socket();
  const std::string rawTcp =
      "RAWSCANNER clamd:tcp://127.0.0.1:" + std::to_string(rawPort_);
  // The line that names the server is the one the refusal names.
  const std::string refusedServer =
      "PELLAX: RAWSCANNER names the clamd server tcp://127.0.0.1:" +
      std::to_string(rawPort_) + ", whose host SCANNET does not allow";
  struct Row {
    std::vector<std::string> scanners;
    std::string said;
  };
  const std::vector<Row> rows = {
      {{"SCANNER /usr/bin/clamdscan --fdpass", raw}, "is for SCANNER clamd:"},
      {{"SCANNER clamd:" + clamd_->socket(), "RAWSCANNER /usr/bin/clamdscan"},
       "names no clamd"},
      {{"SCANNER clamd:" + clamd_->socket(), "RAWSCANNER clamd:"},
       "names no clamd"},
      {{"SCANNER clamd:" + clamd_->socket(), rawTcp}, refusedServer},
      {{"SCANNER clamd:" + clamd_->socket(), rawTcp, "SCANNET 10.0.0.5"},
       refusedServer},
  };
  host.makeZip(kUpload, {{"E.COM", HostFixture::eicar()}});
  const std::string before = readFile(host.at(kUpload));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.scanners.back());
    writeProfile({"", row.scanners, Profile::Shows::kCodes});
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, 99) << run.output;
    EXPECT_TRUE(contains(run.output, row.said)) << run.output;
    EXPECT_FALSE(contains(run.output, "PELLAX: PELLAX:")) << run.output;
    EXPECT_TRUE(contains(run.output, "nothing was done")) << run.output;
    EXPECT_EQ(readFile(host.at(kUpload)), before);
    EXPECT_FALSE(pathExists(host.at("LOGS/PELLAX.LOG")));
  }
}

// ClamAV's ZIPs of its test file, each by another method (stored, deflated,
// imploded, bzip2, Deflate64), too small for a skeleton: none passes.
TEST_F(ReadOnceTest, EveryCorpusZipEndsWith121) {
  std::vector<std::string> zips;
  for (const auto& entry : fs::directory_iterator(kCorpus)) {
    if (entry.path().extension() == ".zip") zips.push_back(entry.path());
  }
  ASSERT_GE(zips.size(), 3u);
  for (const Profile& profile : profiles()) {
    writeProfile(profile);
    for (const std::string& zip : zips) {
      SCOPED_TRACE(zip + " with " + profile.name);
      fs::remove_all(host.at("FILES/UP"));
      makeDirectories(host.at("FILES/UP"));
      fs::copy_file(zip, host.at("FILES/UP/NEW.ZIP"));
      RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
      EXPECT_EQ(run.exitCode, 121) << run.output;
      EXPECT_TRUE(host.entries("WORK").empty());
    }
  }
}

}  // namespace
}  // namespace pellax::testing
