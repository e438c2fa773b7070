#include "config/archive_signature.h"

#include "base/text.h"
#include "config/archiver.h"

namespace pellax {
namespace {

using namespace std::string_view_literals;

// An ARC entry header: 0x1A, a method (1..11 for the methods the tools
// write; 0 is the end marker, never a first entry), then the entry's name,
// at most 12 characters and NUL-ended within 13 bytes, every one printable.
// The magic byte is weak on its own: the whole name must parse.
bool isArcHeader(std::string_view head) {
  if (head.size() < 2 + 13 || head[0] != '\x1A') return false;
  unsigned char method = static_cast<unsigned char>(head[1]);
  if (method < 1 || method > 11) return false;
  std::string_view name = head.substr(2, 13);
  size_t end = name.find('\0');
  if (end == 0 || end == std::string_view::npos) return false;
  for (char c : name.substr(0, end)) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

// An LHA header: "-lh?-" or "-lz?-" at offset 2, "?" a digit or letter.
bool isLzhHeader(std::string_view head) {
  if (head.size() < 7) return false;
  std::string_view id = head.substr(2, 5);
  return id[0] == '-' && id[1] == 'l' && (id[2] == 'h' || id[2] == 'z') &&
         ((id[3] >= '0' && id[3] <= '9') || (id[3] >= 'a' && id[3] <= 'z') ||
          id[3] == 's') &&
         id[4] == '-';
}

// An ARJ main header: 0x60 0xEA, then a header size of at most 2600.
bool isArjHeader(std::string_view head) {
  if (head.size() < 4 || head.substr(0, 2) != "\x60\xEA"sv) return false;
  unsigned size = static_cast<unsigned char>(head[2]) |
                  (static_cast<unsigned char>(head[3]) << 8);
  return size > 0 && size <= 2600;
}

// The prefixes, in the order they are tried.
struct Magic {
  std::string_view bytes;
  std::string_view type;
};
constexpr Magic kMagics[] = {
    {"PK\x03\x04"sv, "ZIP"},
    {"PK\x05\x06"sv, "ZIP"},  // an empty archive
    {"PK\x07\x08"sv, "ZIP"},  // the first part of a spanned one
    {"7z\xBC\xAF\x27\x1C"sv, "7Z"},
    {"Rar!\x1A\x07"sv, "RAR"},
    {"MSCF\0\0\0\0"sv, "CAB"},
    {"MSWIM\0\0\0"sv, "WIM"},
    {"\x1F\x8B\x08"sv, "GZ"},
    {"\xFD"
     "7zXZ\0"sv,
     "XZ"},
};

// The other extensions of a type, tried after its own.
struct Alias {
  std::string_view type;
  std::string_view extension;
};
constexpr Alias kAliases[] = {
    {"LZH", "LHA"}, {"GZ", "TGZ"},  {"BZ2", "TBZ"},
    {"XZ", "TXZ"},  {"ARC", "PAK"},
};

}  // namespace

std::string_view archiveTypeOf(std::string_view head) {
  for (const Magic& magic : kMagics) {
    if (head.starts_with(magic.bytes)) return magic.type;
  }
  if (isArjHeader(head)) return "ARJ";
  if (isLzhHeader(head)) return "LZH";
  if (head.size() >= 4 && head.starts_with("BZh") && head[3] >= '1' &&
      head[3] <= '9') {
    return "BZ2";
  }
  if (head.size() >= 262 && head.substr(257, 5) == "ustar") return "TAR";
  if (isArcHeader(head)) return "ARC";
  return "";
}

bool isArchiveType(std::string_view word) {
  std::string upper = upperCased(word);
  for (std::string_view type : kArchiveTypes) {
    if (type == upper) return true;
  }
  return false;
}

std::string archiveTypeList() {
  std::string list;
  for (std::string_view type : kArchiveTypes) {
    if (!list.empty()) list += ", ";
    list += type;
  }
  return list;
}

std::string_view listedTypeOf(std::string_view head,
                              const HostConfigRecord& record) {
  std::string_view type = archiveTypeOf(head);
  if (type.empty()) return "";
  if (isArchiverExtension(type, record)) return type;
  for (const Alias& alias : kAliases) {
    if (alias.type == type && isArchiverExtension(alias.extension, record)) {
      return alias.extension;
    }
  }
  return "";
}

}  // namespace pellax
