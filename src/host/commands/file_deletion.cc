#include "host/commands/file_deletion.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/names/short_name.h"
#include "os/error_map.h"
#include "os/posix_io.h"

namespace renumbra {

namespace {

bool names_directory(const Bytes& name) {
  char last = name.back();
  return last == ':' || last == '\\' || last == '/';
}

// The entries of the directory that the pattern (the name's last part) matches.
std::vector<std::string> matching_files(const DriveTable& drives, const Location& where,
                                        const std::string& directory, const std::string& pattern) {
  std::vector<std::string> matched;
  struct stat st {};
  if (pattern.find_first_of("?*") == std::string::npos) {
    if (where.exists && posix::link_status(drives.host_path(where), st) && !S_ISDIR(st.st_mode)) {
      matched.push_back(where.leaf);
    }
    return matched;
  }
  NamePattern named(pattern);
  for (const std::string& entry : posix::directory_names(directory)) {
    if (named.names(entry) && posix::link_status(join_host_path(directory, entry), st) &&
        S_ISREG(st.st_mode)) {
      matched.push_back(entry);
    }
  }
  return matched;
}

}  // namespace

void delete_files(DriveTable& drives, ErrorAddress at, const Bytes& name) {
  Bytes visible = host_visible(name);
  if (visible.empty()) throw Failure(kArgumentNotAccepted, at, "empty name to delete");
  Bytes wanted = names_directory(visible) ? visible + "*.*" : visible;
  Location where = drives.locate(at, wanted);
  std::string pattern = wanted.substr(wanted.find_last_of("\\/:") + 1);
  Location directory = where;
  directory.leaf.clear();
  std::string host_directory = drives.host_directory(directory);
  try {
    std::vector<std::string> doomed = matching_files(drives, where, host_directory, pattern);
    if (doomed.empty()) {
      throw Failure(kFileNotFound, at, "file not found: " + drives.shown_path(where));
    }
    for (const std::string& entry : doomed) {
      posix::remove_file(join_host_path(host_directory, entry));
      drives.index().note_removed(host_directory, entry);
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

}  // namespace renumbra
