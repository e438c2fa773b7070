// End to end: a virus anywhere wins over a limit alert. A real clamd (and
// clamscan) with AlertExceedsMax and a MaxRecursion set low report ClamAV's
// own nested test archive, clam_cache_emax.tgz, as past a limit; the upload
// holds it next to clam.exe, ClamAV's test virus, whose signature is made at
// test time. clamd answers a session's files from several threads, in any
// order: whichever answer comes first, the upload is infected (121), with
// every scanner form. A limit alert alone is not scanned (122) with
// clamd:, and stays the alarm it is for a program that reports it with its
// alarm code.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reliability_support.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pellax::testing {
namespace {

const std::string kTestFiles = "/usr/share/clamav-testfiles";
const std::string kVirusName = "clam.exe.UNOFFICIAL";
const std::string kRecursion = "Heuristics.Limits.Exceeded.MaxRecursion";

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The database of the suite's scanners: clam.exe by its hash, made by
// sigtool.
void makeClamSignature(const std::string& database) {
  makeDirectories(database);
  std::string command = "/usr/bin/sigtool --md5 " + kTestFiles + "/clam.exe";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr) << command;
  std::string signature;
  char buffer[256];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, out)) > 0;) {
    signature.append(buffer, n);
  }
  ASSERT_EQ(pclose(out), 0) << command;
  ASSERT_TRUE(contains(signature, ":clam.exe")) << signature;
  writeFile(database + "/clam.hdb", signature);
}

class LimitAlertTest : public ::testing::Test {
 protected:
  // One clamd for the suite. clam_cache_emax.tgz nests tar.gz archives
  // nine deep, clam.exe at the bottom: with MaxRecursion 10 clamd cannot
  // reach it and reports the limit, while clam.exe in a ZIP lies well
  // within it.
  static void SetUpTestSuite() {
    clamdHome_ = new TempDir;
    makeClamSignature(clamdHome_->at("clamd/db"));
    clamd_ = TestClamd::start(clamdHome_->at("clamd"),
                              "AlertExceedsMax yes\nDisableCache yes\n"
                              "MaxRecursion 10\n")
                 .release();
  }
  static void TearDownTestSuite() {
    delete clamd_;
    clamd_ = nullptr;
    delete clamdHome_;
    clamdHome_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(clamd_, nullptr) << "no clamd for this suite";
    ASSERT_TRUE(fs::exists(kTestFiles + "/clam_cache_emax.tgz"))
        << "clamav-testfiles is not installed (scripts/deps test)";
    // Only ZIP is unpacked by PELLAX: the tar.gz reaches the scanner whole.
    host.makeStandardHost({"C:\\FILES\\UP"});
    makeDirectories(host.at("FILES/UP"));
    makeClamSignature(host.at("DB"));
    writeFile(host.at("CLAMD.CONF"), "LocalSocket " + clamd_->socket() + "\n");
  }

  // The upload NEW.ZIP of HELLO.TXT and test files under the entry names
  // given. The walk passes clamd the work directory's files in name order:
  // CACHE.TGZ (clam_cache_emax.tgz) goes before CLAM.EXE, so the limit alert
  // is asked for first and often answered first.
  void makeUpload(const std::map<std::string, std::string>& testFiles) {
    fs::remove_all(host.at("FILES/UP"));
    std::map<std::string, std::string> files = {{"HELLO.TXT", "hello"}};
    for (const auto& [entry, name] : testFiles) {
      files[entry] = readFile(kTestFiles + "/" + name);
    }
    host.makeZip("FILES/UP/NEW.ZIP", files);
  }

  // The scanner forms, as README gives them, with the suite's database and
  // its recursion limit.
  struct Form {
    std::string name;
    std::vector<std::string> settings;  // after WORKDIR, LOGFILE and REPORT
    int limitAloneCode;                 // a limit alert alone
    int limitAloneWord;                 // the scanner's word for it
  };
  std::vector<Form> forms() {
    return {
        {"clamd:", {"SCANNER clamd:" + clamd_->socket()}, 122, 2},
        {"clamscan",
         {"SCANNER /usr/bin/clamscan --no-summary -r --disable-cache "
          "--alert-exceeds-max --max-recursion=10 -d C:\\DB",
          "SCANERROR 2"},
         121,
         1},
        {"clamdscan",
         {"SCANNER /usr/bin/clamdscan --no-summary --fdpass -m "
          "--config-file=" +
              host.at("CLAMD.CONF"),
          "SCANERROR 2"},
         121,
         1},
    };
  }

  void useForm(const Form& form) {
    // The README's UNOPENED line: the scanner reads the .tgz whole.
    std::vector<std::string> lines = {
        "WORKDIR C:\\WORK", "LOGFILE C:\\LOGS\\PELLAX.LOG",
        "REPORT C:\\LOGS\\REPORT.JSN", "UNOPENED GZ BZ2 XZ TAR"};
    lines.insert(lines.end(), form.settings.begin(), form.settings.end());
    host.writeSettings(lines);
  }

  // The run's report line (the last one written).
  json lastReport() {
    std::string text = readFile(host.at("LOGS/REPORT.JSN"));
    EXPECT_FALSE(text.empty());
    size_t end = text.find_last_not_of('\n');
    size_t begin = text.rfind('\n', end);
    begin = begin == std::string::npos ? 0 : begin + 1;
    return json::parse(text.substr(begin, end + 1 - begin));
  }

  static TempDir* clamdHome_;
  static TestClamd* clamd_;
  HostFixture host;
};

TempDir* LimitAlertTest::clamdHome_ = nullptr;
TestClamd* LimitAlertTest::clamd_ = nullptr;

TEST_F(LimitAlertTest, TheSuitesScannersSeeALimitAndAVirus) {
  // What the other tests stand on: each file alone, as clamd judges it.
  struct Case {
    std::string file;
    std::string found;
  };
  const Case cases[] = {
      {"clam_cache_emax.tgz", kRecursion},
      {"clam.exe", kVirusName},
  };
  for (const Case& c : cases) {
    RunResult run = host.run({"/usr/bin/clamdscan", "--no-summary", "--fdpass",
                              "--config-file=" + host.at("CLAMD.CONF"),
                              kTestFiles + "/" + c.file});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(contains(run.output, c.file + ": " + c.found + " FOUND"))
        << run.output;
  }
}

TEST_F(LimitAlertTest, AVirusNextToALimitAlertIsInfectedEveryTime) {
  std::map<std::string, std::string> many = {{"CLAM.EXE", "clam.exe"}};
  for (int i = 10; i < 22; ++i) {
    many["CACHE" + std::to_string(i) + ".TGZ"] = "clam_cache_emax.tgz";
  }
  struct Upload {
    std::string name;
    std::map<std::string, std::string> files;
  };
  const Upload uploads[] = {
      {"the archive past the limit beside the virus",
       {{"CACHE.TGZ", "clam_cache_emax.tgz"}, {"CLAM.EXE", "clam.exe"}}},
      // Twelve limit alerts asked for before the virus: most of them are
      // answered before it.
      {"twelve archives past the limit, then the virus", many},
  };
  for (const Upload& upload : uploads) {
    makeUpload(upload.files);
    for (const Form& form : forms()) {
      useForm(form);
      // clamd's threads answer in any order: twenty runs, each infected.
      for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(upload.name + ", " + form.name + ", run " +
                     std::to_string(i + 1));
        fs::remove(host.at("LOGS/PELLAX.LOG"));
        RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
        ASSERT_EQ(run.exitCode, 121) << run.output;
        EXPECT_TRUE(contains(run.output, "PELLAX: NEW.ZIP infected: "))
            << run.output;
        EXPECT_TRUE(contains(run.output, "signatures: " + kVirusName))
            << run.output;
        EXPECT_TRUE(contains(host.log(),
                             "NEW.ZIP may contain a virus. Errorlevel 1 "
                             "returned by scanner."))
            << host.log();
        json report = lastReport();
        EXPECT_EQ(report["verdict"], "infected") << report.dump();
        EXPECT_EQ(report["exit"], 121) << report.dump();
        EXPECT_TRUE(host.records().empty()) << host.log();
        EXPECT_TRUE(host.entries("WORK").empty());
      }
    }
  }
}

TEST_F(LimitAlertTest, ALimitAlertAloneIsNoPass) {
  makeUpload({{"CACHE.TGZ", "clam_cache_emax.tgz"}});
  for (const Form& form : forms()) {
    SCOPED_TRACE(form.name);
    useForm(form);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, form.limitAloneCode) << run.output;
    const std::string word = std::to_string(form.limitAloneWord);
    if (form.limitAloneCode == 122) {
      EXPECT_TRUE(contains(
          run.output,
          "PELLAX: NEW.ZIP not scanned: errorlevel " + word +
              " from the scanner clamd:" + clamd_->socket() +
              " (scanner error, not a virus); limit alerts: " + kRecursion))
          << run.output;
      EXPECT_TRUE(contains(run.output,
                           "failed: it could not scan "
                           "C:\\WORK\\CACHE.TGZ whole (" +
                               kRecursion + ")"))
          << run.output;
      EXPECT_TRUE(contains(host.log(),
                           "NEW.ZIP could not be scanned. "
                           "Errorlevel 2 returned by scanner."))
          << host.log();
      EXPECT_EQ(lastReport()["verdict"], "not-scanned");
    } else {
      // The program's alarm code is the program's word: never turned into
      // anything else.
      EXPECT_TRUE(contains(run.output, "PELLAX: NEW.ZIP infected: errorlevel " +
                                           word + " from the scanner "))
          << run.output;
      EXPECT_TRUE(contains(run.output, "; limit alerts: " + kRecursion))
          << run.output;
      EXPECT_FALSE(contains(run.output, "signatures: ")) << run.output;
      EXPECT_EQ(lastReport()["verdict"], "infected");
    }
    EXPECT_EQ(lastReport()["signatures"], json::array({kRecursion}));
    EXPECT_TRUE(host.records().empty()) << host.log();
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

TEST_F(LimitAlertTest, AVirusTheScannerNamedWinsOverItsFailure) {
  // A scanner program whose word cannot tell: it names what it found on
  // its output, then fails (a SCANERROR code) or hangs past TIMEOUT or
  // FILETIMEOUT. Only what it names decides.
  const std::string virusLine =
      "printf '%s\\n' 'C:/WORK/CLAM.EXE: " + kVirusName + " FOUND'\n";
  const std::string limitLine =
      "printf '%s\\n' 'C:/WORK/CACHE.TGZ: " + kRecursion + " FOUND'\n";
  struct Case {
    std::string name;
    std::string script;                 // after #!/bin/sh
    std::vector<std::string> settings;  // after SCANNER
    int code;
    std::string console;
  };
  const Case cases[] = {
      {"a virus, then a SCANERROR code",
       limitLine + virusLine + "exit 2\n",
       {"SCANERROR 2"},
       121,
       "infected: errorlevel 2 from the scanner"},
      {"a virus, then past TIMEOUT",
       virusLine + "exec sleep 30\n",
       {"TIMEOUT 1"},
       121,
       "infected: errorlevel 527 from the scanner"},
      {"a virus, then past FILETIMEOUT",
       virusLine + "exec sleep 30\n",
       {"FILETIMEOUT 1"},
       121,
       "infected: errorlevel 527 from the scanner"},
      {"only a limit alert, then a SCANERROR code",
       limitLine + "exit 2\n",
       {"SCANERROR 2"},
       122,
       "not scanned: errorlevel 2 from the scanner"},
      {"a limit alert, then past TIMEOUT",
       limitLine + "exec sleep 30\n",
       {"TIMEOUT 1"},
       122,
       "not scanned: errorlevel 527 from the scanner"},
  };
  makeUpload({{"CLAM.EXE", "clam.exe"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string scanner = host.makeScript("SCAN.SH", "#!/bin/sh\n" + c.script);
    Form form{"script", {"SCANNER " + scanner}, 0, 0};
    form.settings.insert(form.settings.end(), c.settings.begin(),
                         c.settings.end());
    useForm(form);
    fs::remove(host.at("LOGS/PELLAX.LOG"));
    RunResult run = host.runPellax({"C:\\FILES\\UP\\NEW.ZIP"});
    EXPECT_EQ(run.exitCode, c.code) << run.output;
    EXPECT_TRUE(contains(run.output, "PELLAX: NEW.ZIP " + c.console))
        << run.output;
    EXPECT_TRUE(host.records().empty()) << host.log();
    EXPECT_TRUE(host.entries("WORK").empty());
  }
}

}  // namespace
}  // namespace pellax::testing
