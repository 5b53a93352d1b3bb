/*
 * Resolves a name to a list of entries first, then removes them one by one. A name without a
 * wildcard is checked directly through its location, while a pattern is matched against the
 * directory's entries. The drive table hears of each removal, so its view keeps up with the disk.
 */
#include "host/commands/file_deletion.h"

#include <optional>
#include <string>
#include <vector>

#include "host/names/short_name.h"
#include "os/error_map.h"
#include "os/file_system.h"

namespace renumbra {

namespace {

bool names_directory(const Bytes& name) {
  // Needs a name that is not empty; delete_files refuses an empty one before calling this.
  char last = name.back();
  return last == ':' || last == '\\' || last == '/';
}

// What the name leads to, a link not followed; kMissing when nothing is there.
os::Kind kind_of(os::FileSystem& file_system, const std::string& path) {
  std::optional<os::Status> status = file_system.status_of(path, os::Links::kNotFollowed);
  return status ? status->kind : os::Kind::kMissing;
}

// The entries of the directory that the pattern (the name's last part) matches.
std::vector<std::string> matching_files(const DriveTable& drives, const Location& where,
                                        const std::string& directory, const std::string& pattern) {
  os::FileSystem& file_system = drives.file_system();
  std::vector<std::string> matched;
  if (pattern.find_first_of("?*") == std::string::npos) {
    os::Kind kind =
        where.exists ? kind_of(file_system, drives.host_path(where)) : os::Kind::kMissing;
    // A link or other special entry named outright does qualify, and the link itself is removed,
    // not its target.
    if (kind != os::Kind::kMissing && kind != os::Kind::kDirectory) matched.push_back(where.leaf);
    return matched;
  }
  NamePattern named(pattern);
  for (const std::string& entry : file_system.directory_names(directory)) {
    // Stricter than the branch above: a wildcard takes plain files only, so links and devices that
    // match stay.
    if (named.names(entry) &&
        kind_of(file_system, join_host_path(directory, entry)) == os::Kind::kFile) {
      matched.push_back(entry);
    }
  }
  return matched;
}

}  // namespace

void delete_files(DriveTable& drives, ErrorAddress at, const Bytes& name) {
  Bytes visible = host_visible(name);
  if (visible.empty()) throw Failure(kArgumentNotAccepted, at, "empty name to delete");
  // For example "C:\BBS\" becomes "C:\BBS\*.*".
  Bytes wanted = names_directory(visible) ? visible + "*.*" : visible;
  Location where = drives.locate(at, wanted);
  // A dry run's command output, never on the disk.
  if (drives.forget_kept(where)) return;
  // Without a separator find_last_of gives npos, and adding 1 wraps to 0, so the whole name is the
  // pattern.
  std::string pattern = wanted.substr(wanted.find_last_of("\\/:") + 1);
  Location directory = where;
  directory.leaf.clear();
  std::string host_directory = drives.host_directory(directory);
  try {
    // The list is complete before the first removal, so the directory does not change while it is
    // being read.
    std::vector<std::string> doomed = matching_files(drives, where, host_directory, pattern);
    if (doomed.empty()) {
      throw Failure(kFileNotFound, at, "file not found: " + drives.shown_path(where));
    }
    Location file = directory;
    for (std::string& entry : doomed) {
      file.leaf = std::move(entry);
      drives.file_system().remove(drives.host_path(file));
      // Noted after each removal, not at the end, so files already gone are accounted for if a
      // later removal fails.
      drives.note_removed(file);
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

}  // namespace renumbra
