#include "host/commands/case_twins.h"

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "host/names/name_list.h"
#include "host/names/short_name.h"
#include "os/error_map.h"

namespace renumbra {

void refuse_case_twins(DriveTable& drives, ErrorAddress at, const Bytes& pattern) {
  Location where = drives.locate(at, ".");
  std::string directory = drives.host_directory(where);
  try {
    // The names as the index knows them, from its last reading of the directory (the one the
    // listing of the files was just made from), sorted without regard to case, so twins stand
    // next to each other.
    NamePattern named(pattern);
    std::string previous;
    drives.index().for_each_name(directory, [&](std::string_view listed) {
      if (!named.names(listed)) return;
      std::string entry(listed);
      if (!previous.empty() && same_but_for_case(previous, entry)) {
        throw Failure(kNamesDifferInCase, at,
                      previous + " and " + entry + " in " + drives.shown_path(where) +
                          " differ only in letter case; rename one of them and run again");
      }
      previous = std::move(entry);
    });
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

}  // namespace renumbra
