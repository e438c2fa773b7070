/*
 * Turns the text of a host description into a HostDescription in one pass over the lines, then
 * checks what a single line could not settle. Parser::parse cuts the text into lines, parseLine
 * picks a statement method by the first word, and that method takes its words off the front
 * through Words and adds to description_. The line number and statement text are shared state, set
 * before a statement method runs because the error messages use them. Rules that depend on other
 * lines wait in laterChecks_ until finish runs, so areas may be declared after their use. The
 * first problem throws and no partial result comes out.
 */
#include "host/host_description.h"

#include <charconv>
#include <system_error>

#include "config/host_records.h"
#include "filebase/description_import.h"
#include "filebase/file_records.h"

namespace pellax {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The words of one line, taken from the front; the rest stays available.
class Words {
 public:
  explicit Words(std::string_view line) : rest_(trimmed(line)) {}

  // The next word; empty at the end of the line.
  std::string_view next() {
    size_t end = 0;
    while (end < rest_.size() && !isBlank(rest_[end])) ++end;
    std::string_view word = rest_.substr(0, end);
    // Trimming again keeps rest_ starting at a word, so an empty word from next() can only mean
    // the end of the line.
    rest_ = trimmed(rest_.substr(end));
    return word;
  }

  // What is left of the line, without surrounding blanks.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// A check that can only be made once every line has been read.
struct LaterCheck {
  int line = 0;
  std::string statement;
  int area = 0;
  bool needsRecord = false;
  bool header = false;
  // Counted from 0, so it must be below the area's number of file lines.
  size_t record = 0;
};

class Parser {
 public:
  explicit Parser(std::string_view sourceName) : sourceName_(sourceName) {}

  HostDescription parse(std::string_view text) {
    int lineNumber = 0;
    while (!text.empty()) {
      size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      // A last line without a line feed is still parsed, and a line feed at the very end adds no
      // empty line.
      text = end == std::string_view::npos ? std::string_view()
                                           : text.substr(end + 1);
      ++lineNumber;
      // The carriage return is no blank to isBlank, so left in place it would stick to the last
      // word.
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line_ = lineNumber;
      parseLine(line);
    }
    finish();
    // Moves the result out of the member, so a Parser serves for one parse only.
    return std::move(description_);
  }

 private:
  // Takes the line and statement as arguments because finish reports lines read long before; the
  // one-argument form uses the current line.
  [[noreturn]] void fail(int line, std::string_view statement,
                         std::string_view problem) const {
    std::string message(sourceName_);
    message += ':';
    message += std::to_string(line);
    message += ": ";
    message += statement;
    message += ": ";
    message += problem;
    throw HostDescriptionError(std::move(message), line);
  }
  [[noreturn]] void fail(std::string_view problem) const {
    fail(line_, statement_, problem);
  }

  void parseLine(std::string_view line) {
    Words words(line);
    if (words.rest().empty() || words.rest().front() == '#') return;
    statement_ = std::string(words.next());
    if (statement_ == "filebase") {
      parseFileBase(words);
    } else if (statement_ == "archiver") {
      parseArchiver(words);
    } else if (statement_ == "area") {
      parseArea(words);
    } else if (statement_ == "file") {
      parseFile(words);
    } else if (statement_ == "raw") {
      parseRaw(words);
    } else {
      fail("unknown statement (filebase, archiver, area, file or raw)");
    }
  }

  // For statements without a free text tail: any word left over is an error rather than being
  // dropped.
  void expectEnd(Words& words) {
    if (!words.rest().empty()) {
      fail("unexpected text \"" + std::string(words.rest()) + "\"");
    }
  }

  void parseFileBase(Words& words) {
    if (description_.hasFileBase) fail("given twice");
    std::string_view directory = words.next();
    if (directory.empty()) fail("missing directory");
    expectEnd(words);
    if (directory.size() > HostConfigRecord::kFileBaseDirectoryCapacity) {
      fail("directory longer than 79 characters");
    }
    description_.hasFileBase = true;
    description_.fileBaseDirectory = std::string(directory);
  }

  void parseArchiver(Words& words) {
    // Checked before the entry is added: with 9 entries a tenth still fits, with 10 the statement
    // fails.
    if (description_.archivers.size() ==
        static_cast<size_t>(HostConfigRecord::kArchiverCount)) {
      fail("more than 10 entries");
    }
    std::string_view extension = words.next();
    if (extension.empty()) fail("missing extension (\"-\" for none)");
    // Words are split at blanks, so an empty extension needs a visible placeholder to hold its
    // position before the command.
    if (extension == "-") extension = {};
    if (extension.size() > HostConfigRecord::kEntryExtensionCapacity) {
      fail("extension longer than 3 characters");
    }
    // Takes the rest of the line whole, so blanks between the command's own words are kept as
    // written.
    std::string_view command = words.rest();
    if (command.size() > HostConfigRecord::kEntryUnpackCommandCapacity) {
      fail("command longer than 121 characters");
    }
    description_.archivers.push_back(
        {std::string(extension), std::string(command)});
  }

  void parseArea(Words& words) {
    // An empty path is accepted, since a bare area line still takes the next area number.
    std::string_view path = words.next();
    expectEnd(words);
    if (path.size() > FileAreaRecord::kAreaPathCapacity) {
      fail("path longer than 79 characters");
    }
    if (description_.areas.size() == static_cast<size_t>(kLastArea)) {
      fail("more than " + std::to_string(kLastArea) + " areas");
    }
    description_.areas.push_back({std::string(path), {}});
  }

  void parseFile(Words& words) {
    int area = areaNumber(words.next());
    std::string_view name = words.next();
    if (name.empty()) fail("missing file name");
    if (name.size() > FileHeaderRecord::kFileNameCapacity) {
      fail("file name longer than 12 characters");
    }
    DatabaseItem item;
    item.fileName = std::string(name);
    std::string_view text = words.rest();
    // Only a single word starting with "@" is an offset: "@12" sets 12 and "@x" is an error, while
    // "@x y" is ordinary description text.
    if (!text.empty() && text.front() == '@' &&
        text.find_first_of(" \t") == std::string_view::npos) {
      int32_t offset = 0;
      if (!parseNumber(text.substr(1), &offset)) {
        fail("bad offset \"" + std::string(text) +
             "\" (\"@\" and a signed 32-bit number)");
      }
      item.fixedOffset = offset;
    } else if (!text.empty()) {
      std::vector<std::string> lines;
      while (true) {
        size_t bar = text.find('|');
        // Empty pieces count as lines: "a||b" gives "a", "" and "b", and "a|" gives "a" and "".
        lines.emplace_back(trimmed(text.substr(0, bar)));
        if (bar == std::string_view::npos) break;
        text.remove_prefix(bar + 1);
      }
      item.description = std::move(lines);
    }
    // The area line may still follow, so its existence is checked in finish, under this line's
    // number.
    laterChecks_.push_back({line_, statement_, area, false, false, 0});
    description_.databases[area].items.push_back(std::move(item));
  }

  void parseRaw(Words& words) {
    std::string_view target = words.next();
    if (target.empty()) fail("missing target (config, area, hdr, idx, text)");
    // The target becomes part of the statement for error messages, and finish compares against the
    // exact text "raw area", so the two must change together.
    statement_ += ' ';
    statement_ += target;
    if (target == "config") {
      description_.configRaw.push_back(
          rawBytes(words, HostConfigRecord::kSize));
    } else if (target == "area") {
      int area = areaNumber(words.next());
      laterChecks_.push_back({line_, statement_, area, false, false, 0});
      // Held back because the area's entry may not exist yet; finish hands it over.
      pendingAreaRaw_.push_back({area, rawBytes(words, FileAreaRecord::kSize)});
    } else if (target == "hdr" || target == "idx") {
      bool header = target == "hdr";
      int area = areaNumber(words.next());
      size_t record = 0;
      if (!parseNumber(words.next(), &record)) {
        fail("missing or bad record number");
      }
      RecordBytes bytes{record,
                        rawBytes(words, header ? FileHeaderRecord::kSize
                                               : FileIndexRecord::kSize)};
      laterChecks_.push_back({line_, statement_, area, true, header, record});
      AreaDatabase& database = description_.databases[area];
      (header ? database.headerRaw : database.indexRaw)
          .push_back(std::move(bytes));
    } else if (target == "text") {
      // Goes into the same list as the file items, which keeps its place among the area's file
      // lines.
      int area = areaNumber(words.next());
      DatabaseItem item;
      item.kind = DatabaseItem::Kind::kText;
      item.text = hexBytes(words);
      laterChecks_.push_back({line_, statement_, area, false, false, 0});
      description_.databases[area].items.push_back(std::move(item));
    } else {
      fail("unknown target (config, area, hdr, idx or text)");
    }
  }

  // The whole word must be a number that fits T: "12x", "+5" and an out-of-range value all fail,
  // as does "-1" for an unsigned T.
  template <typename T>
  static bool parseNumber(std::string_view word, T* value) {
    if (word.empty()) return false;
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, *value);
    return ec == std::errc() && ptr == end;
  }

  int areaNumber(std::string_view word) {
    int area = 0;
    // Rejecting numbers below 1 here is what lets finish index the areas with area - 1.
    if (!parseNumber(word, &area) || area < 1) {
      fail(word.empty() ? std::string("missing area number")
                        : "bad area number \"" + std::string(word) + "\"");
    }
    if (area > kLastArea) {
      fail("area number " + std::string(word) + " is past " +
           std::to_string(kLastArea) + ", the last area");
    }
    return area;
  }

  std::string hexBytes(Words& words) {
    std::string bytes;
    for (std::string_view word = words.next(); !word.empty();
         word = words.next()) {
      // A byte's two digits must stand in the same word: "4142 43" is three bytes, but "414 243"
      // is an error.
      if (word.size() % 2 != 0) {
        fail("odd number of hex digits in \"" + std::string(word) + "\"");
      }
      for (size_t i = 0; i < word.size(); i += 2) {
        unsigned value = 0;
        auto [ptr, ec] =
            std::from_chars(word.data() + i, word.data() + i + 2, value, 16);
        // The end pointer matters too: for "4g" the conversion succeeds after one digit and only
        // the pointer shows that the second was not read.
        if (ec != std::errc() || ptr != word.data() + i + 2) {
          fail("bad hex digits in \"" + std::string(word) + "\"");
        }
        bytes += static_cast<char>(value);
      }
    }
    if (bytes.empty()) fail("missing bytes");
    return bytes;
  }

  RawBytes rawBytes(Words& words, size_t recordSize) {
    RawBytes raw;
    if (!parseNumber(words.next(), &raw.offset)) {
      fail("missing or bad offset");
    }
    raw.bytes = hexBytes(words);
    // Comparing the offset first keeps the subtraction from wrapping below zero. In a 41-byte
    // record, 4 bytes at offset 37 fit and 5 do not.
    if (raw.offset > recordSize || raw.bytes.size() > recordSize - raw.offset) {
      fail("bytes beyond the record's " + std::to_string(recordSize) +
           " bytes");
    }
    return raw;
  }

  // Runs after the last line. Checks go in the order of their lines, so the earliest failing one
  // is reported.
  void finish() {
    const int areaCount = static_cast<int>(description_.areas.size());
    for (const LaterCheck& check : laterChecks_) {
      if (check.area > areaCount) {
        fail(check.line, check.statement,
             "area " + std::to_string(check.area) + " has no area line (" +
                 std::to_string(areaCount) + " given)");
      }
      // Raw area bytes belong to the area's own record, so they need no file base; the other
      // queued statements concern the area's database.
      if (check.statement != "raw area" && !description_.hasFileBase) {
        fail(check.line, check.statement, "no filebase line");
      }
      if (check.needsRecord) {
        size_t files = 0;
        for (const DatabaseItem& item :
             description_.databases[check.area].items) {
          // Text items add no record. With two file lines, records 0 and 1 pass and record 2
          // fails, wherever the raw line stands among them.
          if (item.kind == DatabaseItem::Kind::kFile) ++files;
        }
        if (check.record >= files) {
          fail(check.line, check.statement,
               "area " + std::to_string(check.area) + " has no file record " +
                   std::to_string(check.record) + " (" + std::to_string(files) +
                   " given)");
        }
      }
    }
    // Must follow the checks, which prove that each area number has an entry. Bytes for one area
    // keep the order of their lines.
    for (auto& [area, raw] : pendingAreaRaw_) {
      description_.areas[static_cast<size_t>(area - 1)].raw.push_back(
          std::move(raw));
    }
  }

  // A view, so the caller's name must outlive the Parser.
  std::string_view sourceName_;
  HostDescription description_;
  int line_ = 0;
  std::string statement_;
  std::vector<LaterCheck> laterChecks_;
  std::vector<std::pair<int, RawBytes>> pendingAreaRaw_;
};

}  // namespace

HostDescription parseHostDescription(std::string_view text,
                                     std::string_view sourceName) {
  return Parser(sourceName).parse(text);
}

}  // namespace pellax
