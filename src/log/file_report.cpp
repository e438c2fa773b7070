/*
 * Turns a ReportEntry into one line of JSON and sends it to the report file or the console.
 * reportLine builds the object and passes the name, path and signatures through lossy, because the
 * final dump throws on a string that is not UTF-8. FileReport::open chooses the destination and
 * write follows that choice, doing nothing when no report was opened.
 */
#include "log/file_report.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/text.h"

namespace pellax {
namespace {

using nlohmann::json;

// The library's default dump throws type_error on a string that is not UTF-8, so a trial dump
// serves as the check and its text is dropped.
bool isUtf8(const std::string& text) {
  try {
    json(text).dump();
    return true;
  } catch (const json::type_error&) {
    return false;
  }
}

std::string hexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (char c : bytes) {
    // char may be signed; without the cast a byte from 0x80 up could give a negative index.
    unsigned char byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// The text with U+FFFD in place of each byte that is not UTF-8.
json lossy(const std::string& text) {
  if (isUtf8(text)) return text;
  // The replacing dump yields valid JSON text; parsing it back gives a string that the later
  // strict dump accepts.
  return json::parse(
      json(text).dump(-1, ' ', false, json::error_handler_t::replace));
}

// The text under key, and its bytes under key_bytes when it is not UTF-8.
void putText(json& object, const std::string& key, const std::string& text) {
  object[key] = lossy(text);
  if (!isUtf8(text)) object[key + "_bytes"] = hexOf(text);
}

}  // namespace

std::string isoTime(const LocalTime& t) {
  int offset = t.utcOffsetMinutes;
  char sign = offset < 0 ? '-' : '+';
  // The sign is printed apart, so -90 must become 90 to give -01:30; divided as it is, both parts
  // would be negative.
  if (offset < 0) offset = -offset;
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d",
                t.year, t.month, t.day, t.hour, t.minute, t.second, sign,
                offset / 60, offset % 60);
  return text;
}

std::string reportLine(const ReportEntry& e) {
  json line = json::object();
  line["time"] = e.time;
  line["run"] = e.run;
  line["area"] = e.area;
  putText(line, "name", e.name);
  putText(line, "path", e.path);
  line["verdict"] = e.verdict;
  line["exit"] = e.exit;
  // null means not run, which a word of 0 could not tell apart from success.
  line["unpacker"] = e.unpacker ? json(*e.unpacker) : json(nullptr);
  line["scanner"] = e.scanner ? json(*e.scanner) : json(nullptr);
  json signatures = json::array();
  for (const std::string& signature : e.signatures) {
    signatures.push_back(lossy(signature));
  }
  line["signatures"] = std::move(signatures);
  line["inner"] = e.inner;
  line["description"] = e.description;
  line["comment"] = e.comment;
  if (!e.commentFailure.empty()) line["commentFailure"] = e.commentFailure;
  line["ms"] = e.ms;
  return line.dump();
}

std::string newRunId(Env& env) {
  unsigned char bytes[8];
  env.randomBytes(bytes, sizeof bytes);
  return hexOf(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

void FileReport::open(std::string_view path) {
  if (path == "-") {
    toConsole_ = true;
    return;
  }
  std::string cut = firstChars(path, kMaxPath);
  file_ = env_.openFile(cut, OpenMode::kAppendOrCreateNoFollow);
  identity_ = env_.identityOf(cut);
}

void FileReport::write(const ReportEntry& entry) {
  std::string line = reportLine(entry);
  if (toConsole_) {
    env_.writeConsole(line);
    return;
  }
  if (!file_) return;
  line += '\n';
  file_->write(line.data(), line.size());
}

}  // namespace pellax
