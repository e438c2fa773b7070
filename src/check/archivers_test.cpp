/*
 * Checks the findings for archiver entries from a record filled in memory, with no program looked
 * up or started. One test covers the ordinary entries and the other covers entry 10, whose rules
 * differ. Findings are compared as whole lists, so kind, wording and order all count, and a
 * finding too many fails like one that is absent. Texts used in several cases stand first as
 * constants or come from misplacedAt.
 */
#include "check/archivers.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>

namespace pellax {
namespace {

using Kind = CheckFinding::Kind;

const CheckFinding kLowerCase{
    Kind::kWarning,
    "the extension zip has lower case, so it never matches (extensions are "
    "compared in upper case, at most three characters)"};
const CheckFinding kNoAt{
    Kind::kWarning, "no @: the archive's name goes in front of the options"};
// Expected alone for the command "lha": the warning about a lacking @ must not come with it.
const CheckFinding kNoBlank{Kind::kWarning,
                            "no blank in the command, so no program runs and "
                            "such files are scanned as they are"};
// Expected for any command in entry 10, whatever its extension field holds.
const CheckFinding kEntryTen{
    Kind::kWarning,
    "entry 10 is filled: every type that no entry lists (.EXE, .TXT, ...) is "
    "unpacked with it, and is judged damaged (120) when it fails"};

// Takes the command as it reads once the sample name is in. The sample path is spelled out here
// instead of being taken from kSampleUpload, so a changed sample shows up as a failure.
CheckFinding misplacedAt(const std::string& becomes) {
  return {Kind::kProblem,
          "the @ is neither last nor followed by two blanks: the @ and the "
          "character after it give way to the archive's name, so "
          "C:\\UP\\NEW.ZIP becomes \"" +
              becomes + "\"; write the @ last, or two blanks after it"};
}

TEST(ArchiverEntryFindingsTest, Table) {
  struct Case {
    const char* label;
    // The position gives the entry's number, so an empty pair is needed wherever a gap in the
    // table matters.
    std::vector<std::pair<std::string, std::string>> entries;  // 1, 2, ...
    int k;  // the entry looked at
    std::vector<CheckFinding> findings;
  };
  // The @ cases show the lost character: "@ -qq" becomes the name and "-qq" with no blank between,
  // and "@X" becomes the name without the X. Of two ZIP entries only the later one is warned
  // about, as entries are compared with those before them; the ARJ entry between them does not
  // matter.
  const Case cases[] = {
      {"an empty entry", {{"", ""}}, 1, {}},
      {"the @ last", {{"ZIP", "/usr/bin/unzip -o -qq @"}}, 1, {}},
      {"two blanks after the @", {{"ZIP", "/usr/bin/unzip @  -o"}}, 1, {}},
      {"one blank after the @ that ends the command",
       {{"ZIP", "/usr/bin/unzip -o @ "}},
       1,
       {}},
      {"one blank after the @, then an option",
       {{"ZIP", "/usr/bin/unzip -o @ -qq"}},
       1,
       {misplacedAt("/usr/bin/unzip -o C:\\UP\\NEW.ZIP-qq")}},
      {"a letter right after the @ is lost",
       {{"RAR", "/usr/bin/unar @X"}},
       1,
       {misplacedAt("/usr/bin/unar C:\\UP\\NEW.ZIP")}},
      {"the @ glued to an option",
       {{"7Z", "/usr/bin/7z x -o@ -y"}},
       1,
       {misplacedAt("/usr/bin/7z x -oC:\\UP\\NEW.ZIP-y")}},
      {"a lower-case extension",
       {{"zip", "/usr/bin/unzip @"}},
       1,
       {kLowerCase}},
      {"mixed case counts as lower case",
       {{"Zip", "/usr/bin/unzip @"}},
       1,
       {{Kind::kWarning,
         "the extension Zip has lower case, so it never matches (extensions "
         "are compared in upper case, at most three characters)"}}},
      {"a dot in the extension",
       {{".ZI", "/usr/bin/unzip @"}},
       1,
       {{Kind::kWarning,
         "the extension .ZI holds a dot, so it never matches (extensions are "
         "compared in upper case, at most three characters)"}}},
      {"an earlier entry with the same extension wins",
       {{"ZIP", "/usr/bin/unzip @"},
        {"ARJ", "/usr/bin/arj x @"},
        {"ZIP", "/usr/bin/7z x @"}},
       3,
       {{Kind::kWarning,
         "entry 1 has the same extension and wins: this entry is never "
         "used"}}},
      {"the first of two alike is used",
       {{"ZIP", "/usr/bin/unzip @"}, {"ZIP", "/usr/bin/7z x @"}},
       1,
       {}},
      {"a command without an extension",
       {{"ZIP", "/usr/bin/unzip @"}, {"", "/usr/bin/7z x @"}},
       2,
       {{Kind::kWarning,
         "no extension: only files without one are unpacked with this "
         "command"}}},
      {"an empty entry before one without an extension",
       {{"ZIP", "/usr/bin/unzip @"}, {"", ""}, {"", "/usr/bin/7z x @"}},
       3,
       {{Kind::kWarning,
         "entry 2 has no extension either and comes first (an empty entry "
         "counts), so files without an extension get entry 2: this command is "
         "never used"}}},
      {"no blank in the command", {{"LZH", "lha"}}, 1, {kNoBlank}},
      {"no @ in the command", {{"ARJ", "/usr/bin/arj x"}}, 1, {kNoAt}},
      {"an extension with no command", {{"ARJ", ""}}, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new record for each case, so no entry of an earlier case can shadow one here.
    HostConfigRecord record;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      record.setArchiver(static_cast<int>(i + 1), c.entries[i].first,
                         c.entries[i].second);
    }
    EXPECT_EQ(archiverEntryFindings(record, c.k), c.findings);
  }
}

TEST(ArchiverEntryFindingsTest, EntryTen) {
  struct Case {
    const char* label;
    std::string extension, command;
    std::vector<CheckFinding> findings;
  };
  // The case with everything at once also fixes the order: the misplaced @ first, then the
  // extension that never matches, then the warning about entry 10.
  const Case cases[] = {
      {"empty", "", "", {}},
      {"an extension alone", "EXE", "", {}},
      {"a command, no extension, after empty entries",
       "",
       "/usr/bin/7z x -y @",
       {kEntryTen}},
      {"the extension of an earlier entry",
       "ZIP",
       "/usr/bin/7z x -y @",
       {kEntryTen}},
      {"everything at once",
       "zip",
       "/usr/bin/unzip @ -o",
       {misplacedAt("/usr/bin/unzip C:\\UP\\NEW.ZIP-o"), kLowerCase,
        kEntryTen}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostConfigRecord record;
    // Entry 1 takes ZIP so that a ZIP in entry 10 would be called shadowed if the two were
    // compared. The expected lists hold no such warning, nor one about the empty entries between
    // them when entry 10 has no extension.
    record.setArchiver(1, "ZIP", "/usr/bin/unzip @");
    record.setArchiver(10, c.extension, c.command);
    EXPECT_EQ(archiverEntryFindings(record, 10), c.findings);
  }
}

}  // namespace
}  // namespace pellax
