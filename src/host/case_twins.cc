#include "host/case_twins.h"

#include <map>
#include <string>

#include "host/posix/errno_map.h"
#include "host/posix/posix_io.h"
#include "host/short_name.h"

namespace renumbra {

void refuse_case_twins(DriveTable& drives, ErrorAddress at, const Bytes& pattern) {
  Location where = drives.locate(at, ".");
  std::string directory = drives.host_directory(where);
  std::map<std::string, std::string> seen;
  try {
    for (const std::string& entry : posix::directory_names(directory)) {
      if (!is_valid_short_name(entry) || !matches_pattern(pattern, entry)) continue;
      auto [it, added] = seen.emplace(upper_case(entry), entry);
      if (!added) {
        throw Failure(kNamesDifferInCase, at,
                      it->second + " and " + entry + " in " + drives.shown_path(where) +
                          " differ only in letter case; rename one of them and run again");
      }
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

}  // namespace renumbra
