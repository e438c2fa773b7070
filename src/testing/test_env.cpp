/*
 * Both overloads fill a DriveTable from the letter and root pairs, in list order, and move it into
 * a new DosView that the caller owns; the second also hands the given System to the view.
 */
#include "testing/test_env.h"

#include <utility>

namespace pellax::testing {

std::unique_ptr<DosView> makeTestEnv(
    std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory) {
  DriveTable table;
  for (const auto& [letter, root] : drives) {
    table.setRoot(driveIndex(letter), root);
  }
  return std::make_unique<DosView>(std::move(table), startDirectory);
}

std::unique_ptr<DosView> makeTestEnv(
    System& system, std::initializer_list<std::pair<char, std::string>> drives,
    const std::string& startDirectory) {
  DriveTable table;
  for (const auto& [letter, root] : drives) {
    table.setRoot(driveIndex(letter), root);
  }
  return std::make_unique<DosView>(system, std::move(table), startDirectory);
}

}  // namespace pellax::testing
