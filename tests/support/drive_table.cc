/*
 * Builds a drive table whose settings are looked up in the given map, where a name that is absent
 * yields null, as getenv does for an unset variable.
 */
#include "support/drive_table.h"

namespace renumbra::testing {

DriveTable drive_table(const std::map<std::string, std::string>& settings,
                       const std::string& working_directory, os::FileSystem& file_system) {
  return DriveTable::from_settings(
      file_system,
      [&](const char* name) -> const char* {
        auto it = settings.find(name);
        // The pointer refers to text inside the caller's map.
        return it == settings.end() ? nullptr : it->second.c_str();
      },
      working_directory, [](const std::string&) {});
}

}  // namespace renumbra::testing
