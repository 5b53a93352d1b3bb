#include "host/case_twins.h"

#include <string>
#include <string_view>

#include "base/bytes.h"
#include "host/name_list.h"
#include "host/posix/errno_map.h"
#include "host/posix/posix_io.h"
#include "host/short_name.h"

namespace renumbra {

void refuse_case_twins(DriveTable& drives, ErrorAddress at, const Bytes& pattern) {
  Location where = drives.locate(at, ".");
  std::string directory = drives.host_directory(where);
  try {
    // Sorted without regard to case, so twins stand next to each other. Read through the
    // index, which then knows the directory as it is now.
    const NameList& names = drives.index().read_again(directory);
    NamePattern named(pattern);
    std::string previous;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string_view listed = names[i];
      if (!named.names(listed)) continue;
      std::string entry(listed);
      if (!previous.empty() && same_but_for_case(previous, entry)) {
        throw Failure(kNamesDifferInCase, at,
                      previous + " and " + entry + " in " + drives.shown_path(where) +
                          " differ only in letter case; rename one of them and run again");
      }
      previous = std::move(entry);
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

}  // namespace renumbra
