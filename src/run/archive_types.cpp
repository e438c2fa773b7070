/*
 * Collects the archiver entries that may unpack a file, trying the type shown by its bytes before
 * the type in its name, and reports the bytes' type only when neither gives a claim.
 */
#include "run/archive_types.h"

#include <algorithm>

#include "config/archive_signature.h"
#include "config/archiver.h"

namespace pellax {

bool entryHasProgram(const HostConfigRecord& record,
                     std::string_view extension) {
  return !buildUnpackCommand(
              record.unpackCommand(chooseArchiver(record, extension)), "")
              .program.empty();
}

ArchiveClaims archiveClaims(std::string_view nameType, std::string_view head,
                            const HostConfigRecord& record,
                            const std::vector<std::string>& unopenedTypes) {
  ArchiveClaims claims;
  std::string_view bytesType = archiveTypeOf(head);
  std::string_view bytesEntry = listedTypeOf(head, record);
  bool bytesOpened = !bytesEntry.empty() && entryHasProgram(record, bytesEntry);
  if (bytesOpened) claims.extensions.emplace_back(bytesEntry);
  // The listing test comes first because chooseArchiver falls back on entry 10 for an unlisted
  // type, which would otherwise become a claim.
  if (isArchiverExtension(nameType, record) &&
      entryHasProgram(record, nameType) &&
      (!bytesOpened || chooseArchiver(record, nameType) !=
                           chooseArchiver(record, bytesEntry))) {
    claims.extensions.emplace_back(nameType);
  }
  // Tests bytesType, not bytesEntry, so a type no entry lists is still reported: RAR bytes named
  // .DAT give "RAR".
  if (!bytesType.empty() && claims.extensions.empty() &&
      std::find(unopenedTypes.begin(), unopenedTypes.end(), bytesType) ==
          unopenedTypes.end()) {
    claims.unopened = std::string(bytesType);
  }
  return claims;
}

}  // namespace pellax
