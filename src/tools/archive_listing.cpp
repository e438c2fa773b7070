/*
 * Turns three forms of archive listing (the lister's own text answer, lsar's JSON and 7z's
 * technical text) into one ArchiveListing, and checks such a listing against the files an unpack
 * left. A type name is looked up in one constant table, which tells who lists it and under which
 * library formats. Each reader stops at the first thing it cannot read and returns a reason
 * without entries, so ok() has to be tested before the entries are used. compareWithTree then
 * pairs entries with files by the form comparedName gives both.
 */
#include "tools/archive_listing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <map>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

namespace pellax {
namespace {

// One row of the table. type has to be in upper case, since findType raises only the letters it is
// asked about; formats is empty unless kind is kLibrary.
struct TypeLister {
  std::string_view type;
  ListerKind kind;
  std::vector<std::string_view> formats;
};

// Which lister reads which type (the names an archiver entry uses for it).
const std::vector<TypeLister>& typeListers() {
  // The views point into string literals, so those handed out by libraryFormatsFor stay valid
  // after the call.
  static const std::vector<TypeLister> table = {
      {"ZIP", ListerKind::kLibrary, {"zip"}},
      {"7Z", ListerKind::kLibrary, {"7zip"}},
      {"RAR", ListerKind::kLibrary, {"rar", "rar5"}},
      {"LZH", ListerKind::kLibrary, {"lha"}},
      {"LHA", ListerKind::kLibrary, {"lha"}},
      {"CAB", ListerKind::kLibrary, {"cab"}},
      {"ISO", ListerKind::kLibrary, {"iso9660"}},
      {"TAR", ListerKind::kLibrary, {"tar"}},
      {"TGZ", ListerKind::kLibrary, {"tar"}},
      {"TBZ", ListerKind::kLibrary, {"tar"}},
      {"TXZ", ListerKind::kLibrary, {"tar"}},
      {"XAR", ListerKind::kLibrary, {"xar"}},
      {"CPIO", ListerKind::kLibrary, {"cpio"}},
      {"WIM", ListerKind::kSevenZip, {}},
      {"ARJ", ListerKind::kLsar, {}},
      {"ARC", ListerKind::kLsar, {}},
      {"PAK", ListerKind::kLsar, {}},
      {"ZOO", ListerKind::kLsar, {}},
      {"SIT", ListerKind::kLsar, {}},
  };
  return table;
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Null for a type the table lacks. The sizes are compared first because std::equal reads as many
// characters from the entry as type has; it also keeps ZIPX from matching ZIP.
const TypeLister* findType(std::string_view type) {
  for (const TypeLister& entry : typeListers()) {
    if (entry.type.size() == type.size() &&
        std::equal(type.begin(), type.end(), entry.type.begin(),
                   [](char a, char b) { return upper(a) == b; })) {
      return &entry;
    }
  }
  return nullptr;
}

constexpr char kHex[] = "0123456789abcdef";

std::string hexOf(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  // Taken as unsigned, since a negative char would index before the start of kHex. A newline
  // becomes 0a.
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Appends to bytes. On false the pairs before the bad one may already be there, so the caller has
// to drop the result. Empty input succeeds and stands for an empty name.
bool fromHex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// why must not be empty: ok() looks only at the failure text, so an empty reason would pass for a
// good listing.
ArchiveListing failed(std::string why) {
  ArchiveListing listing;
  listing.failure = std::move(why);
  return listing;
}

// Reads one line without its newline. In "r 5 41" the kind is r, the size 5 and the name "A". The
// shortest line has four characters: "r 5 " with an empty name.
bool decodeEntry(std::string_view line, ListedEntry* entry) {
  if (line.size() < 4 || line[1] != ' ') return false;
  switch (line[0]) {
    case 'r':
    case 'd':
    case 'o':
      entry->kind = static_cast<ListedEntry::Kind>(line[0]);
      break;
    default:
      return false;
  }
  line.remove_prefix(2);
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  auto [end, error] =
      std::from_chars(line.data(), line.data() + blank, entry->size);
  // from_chars stops at the first character that is no digit without an error, so "5x" is caught
  // only by the end test. A size beyond 64 bits sets the error.
  if (error != std::errc() || end != line.data() + blank) return false;
  return fromHex(line.substr(blank + 1), &entry->name);
}

// A flag may come as true or as 1. A missing key, null, false and 0 mean no; a string, array or
// object means yes, whatever it holds.
bool truthy(const nlohmann::json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end()) return false;
  if (found->is_boolean()) return found->get<bool>();
  if (found->is_number()) return found->get<double>() != 0;
  return !found->is_null();
}

}  // namespace

ListerKind listerFor(std::string_view type) {
  const TypeLister* entry = findType(type);
  return entry == nullptr ? ListerKind::kNone : entry->kind;
}

std::vector<std::string_view> libraryFormatsFor(std::string_view type) {
  const TypeLister* entry = findType(type);
  return entry == nullptr ? std::vector<std::string_view>() : entry->formats;
}

std::string encodeListing(const ArchiveListing& listing) {
  if (!listing.ok()) {
    std::string why = listing.failure;
    // decodeListing takes all that follows "FAIL " as the reason; this keeps it to one line.
    // Entries of a failed listing are not sent.
    std::replace(why.begin(), why.end(), '\n', ' ');
    return "FAIL " + why + "\n";
  }
  std::string answer = "OK\n";
  for (const ListedEntry& entry : listing.entries) {
    answer += static_cast<char>(entry.kind);
    answer += ' ';
    answer += std::to_string(entry.size);
    answer += ' ';
    answer += hexOf(entry.name);
    answer += '\n';
  }
  return answer;
}

ArchiveListing decodeListing(std::string_view answer) {
  const std::string broken = "the lister's answer is broken";
  if (answer.substr(0, 5) == "FAIL ") {
    std::string_view why = answer.substr(5);
    if (!why.empty() && why.back() == '\n') why.remove_suffix(1);
    return failed(why.empty() ? "no reason given" : std::string(why));
  }
  if (answer.substr(0, 3) != "OK\n") return failed(broken);
  answer.remove_prefix(3);
  ArchiveListing listing;
  while (!answer.empty()) {
    size_t newline = answer.find('\n');
    // A last line without its newline was cut off, even if what is left of it would parse, as in
    // "OK\nr 5 41" for a longer name.
    if (newline == std::string_view::npos) return failed(broken);
    ListedEntry entry;
    if (!decodeEntry(answer.substr(0, newline), &entry)) return failed(broken);
    listing.entries.push_back(std::move(entry));
    answer.remove_prefix(newline + 1);
  }
  return listing;
}

ArchiveListing parseLsarJson(std::string_view json) {
  // With exceptions turned off, a text that does not parse comes back as a discarded value.
  nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded() || !root.is_object()) {
    return failed("lsar gave no listing");
  }
  // The key's presence is the failure; its number is only reported, so an error of 0 fails too.
  if (root.contains("lsarError")) {
    const nlohmann::json& code = root["lsarError"];
    return failed("lsar could not read it (error " +
                  (code.is_number() ? std::to_string(code.get<long>())
                                    : std::string("?")) +
                  ")");
  }
  auto contents = root.find("lsarContents");
  if (contents == root.end() || !contents->is_array()) {
    return failed("lsar gave no listing");
  }
  ArchiveListing listing;
  for (const nlohmann::json& item : *contents) {
    if (!item.is_object()) return failed("lsar gave a broken entry");
    auto name = item.find("XADFileName");
    if (name == item.end() || !name->is_string()) {
      return failed("lsar gave an entry without a name");
    }
    ListedEntry entry;
    entry.name = name->get<std::string>();
    // Only a regular entry needs a size. For the other kinds it stays 0, even where the item gives
    // one.
    if (truthy(item, "XADIsDirectory")) {
      entry.kind = ListedEntry::Kind::kDirectory;
    } else if (truthy(item, "XADIsLink") || truthy(item, "XADIsHardLink") ||
               truthy(item, "XADIsResourceFork")) {
      entry.kind = ListedEntry::Kind::kOther;
    } else {
      auto size = item.find("XADFileSize");
      // The parser stores whole numbers from 0 up as unsigned, so -1 and 1.5 are both refused
      // here.
      if (size == item.end() || !size->is_number_unsigned()) {
        return failed("lsar gave no size for " + entry.name);
      }
      entry.size = size->get<uint64_t>();
    }
    listing.entries.push_back(std::move(entry));
  }
  return listing;
}

ArchiveListing parseSevenZipSlt(std::string_view text) {
  constexpr std::string_view kDashes = "----------";
  size_t at = 0;
  bool started = false;
  // Skips all up to the dashes, so the archive's own Path and Size never become an entry.
  while (at < text.size() && !started) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    started = line == kDashes;
    at = end + 1;
  }
  if (!started) return failed("7z gave no listing");
  ArchiveListing listing;
  ListedEntry entry;
  bool inBlock = false, named = false, folder = false, link = false;
  std::string size;
  // Closes the current block and clears its state, so that no flag or size leaks into the next
  // one. Without an open block it does nothing, which lets several empty lines follow each other.
  // A folder's Size is not read, since it may be empty.
  auto finish = [&]() -> bool {
    if (!inBlock) return true;
    if (!named) return false;
    if (folder) {
      entry.kind = ListedEntry::Kind::kDirectory;
    } else if (link) {
      entry.kind = ListedEntry::Kind::kOther;
    } else {
      auto [end, error] =
          std::from_chars(size.data(), size.data() + size.size(), entry.size);
      if (size.empty() || error != std::errc() ||
          end != size.data() + size.size()) {
        return false;
      }
    }
    listing.entries.push_back(std::move(entry));
    entry = ListedEntry();
    inBlock = named = folder = link = false;
    size.clear();
    return true;
  };
  // at may equal text.size(): after a final newline this gives one more empty line, which closes
  // the last block. A text without that newline leaves the loop with the block open, for the
  // finish() below.
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at = end + 1;
    if (line.empty()) {
      if (!finish()) return failed("7z gave a broken entry");
      continue;
    }
    // Only the first " = " separates, so "Path = a = b" keeps the name "a = b".
    size_t eq = line.find(" = ");
    std::string_view key = line.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : line.substr(eq + 3);
    // An empty value whose trailing blank is gone ("Size =") still has to yield its key.
    if (eq == std::string_view::npos && line.ends_with(" =")) {
      key = line.substr(0, line.size() - 2);
    }
    inBlock = true;
    if (key == "Path") {
      entry.name = std::string(value);
      named = true;
    } else if (key == "Folder") {
      folder = value == "+";
    } else if (key == "Size") {
      size = std::string(value);
    } else if (key == "Attributes") {
      link = value.find(" l") != std::string_view::npos;
    }
  }
  if (!finish()) return failed("7z gave a broken entry");
  return listing;
}

std::string comparedName(std::string_view name) {
  std::string compared;
  compared.reserve(name.size());
  size_t start = 0;
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  // The last component ends at path.size(), which puts start one past it and ends the loop. Empty
  // and "." components add nothing, so "/./dir//a.txt" gives "dir/a.txt"; ".." is kept.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part(path.data() + start, slash - start);
    if (!part.empty() && part != ".") {
      if (!compared.empty()) compared += '/';
      for (char c : part) {
        // unzip leaves control characters out of the names it writes.
        if ((c >= 0 && c < 0x20) || c == 0x7F) continue;
        // Unpackers write other characters in encodings of their own (a
        // CP437 name as UTF-8): a run of them compares as one. Each file
        // still accounts for one entry only.
        if (c < 0) {
          // One 0x80 stands for the whole run: "\x82t" and "\xc3\xa9t" both give 0x80 and "t".
          if (compared.empty() || compared.back() != '\x80') compared += '\x80';
          continue;
        }
        compared += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
      }
    }
    start = slash + 1;
  }
  return compared;
}

EntryMismatch compareWithTree(const std::vector<ListedEntry>& listed,
                              const std::vector<UnpackedFile>& tree) {
  // Each name's files not yet taken by an entry: their sizes.
  std::map<std::string, std::vector<uint64_t>> left;
  for (const UnpackedFile& file : tree) {
    left[comparedName(file.path)].push_back(file.size);
  }
  // Entries of the right size take their files first, so that the order
  // of two entries of one name never matters.
  std::vector<const ListedEntry*> unmatched;
  for (const ListedEntry& entry : listed) {
    if (entry.kind != ListedEntry::Kind::kRegular) continue;
    // A name the tree lacks gets an empty list here, so it ends up among the unmatched like one of
    // the wrong size.
    std::vector<uint64_t>& sizes = left[comparedName(entry.name)];
    auto same = std::find(sizes.begin(), sizes.end(), entry.size);
    if (same != sizes.end()) {
      sizes.erase(same);
    } else {
      unmatched.push_back(&entry);
    }
  }
  // Returns in its first round, so the first unmatched entry in listing order is reported. With
  // entries of 68 and 10 bytes and one file of 10, the second entry takes the file and the first
  // is missing, not of a wrong size.
  for (const ListedEntry* entry : unmatched) {
    std::vector<uint64_t>& sizes = left[comparedName(entry->name)];
    EntryMismatch mismatch;
    mismatch.entry = entry->name;
    mismatch.listedSize = entry->size;
    if (sizes.empty()) {
      mismatch.kind = EntryMismatch::Kind::kMissing;
    } else {
      mismatch.kind = EntryMismatch::Kind::kSize;
      mismatch.foundSize = sizes.front();
    }
    return mismatch;
  }
  return {};
}

}  // namespace pellax
