#include "replace/backup_folder.h"

#include <algorithm>
#include <ctime>

#include "host/names/directory_index.h"
#include "host/names/short_name.h"
#include "os/error_map.h"

namespace renumbra {

namespace {

std::string stamp(std::time_t now, const char* format) {
  // Only the run's own thread asks, so the shared result of localtime is safe here.
  std::tm local = *std::localtime(&now);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// No second name here: the filesystem has no hard links, or will not give this file another.
bool links_refused(const SystemError& error) {
  os::Cause cause = os::cause_of(error);
  return cause == os::Cause::kNotPermitted || cause == os::Cause::kNoHardLinks ||
         cause == os::Cause::kUnsupported;
}

constexpr os::OpenMode kRead{};
constexpr os::OpenMode kFreshPrivate{.access = os::OpenMode::Access::kWrite,
                                     .create = os::OpenMode::Create::kOnlyNew,
                                     .fresh_mode = 0600};

bool is_plain_file(os::FileSystem& system, const std::string& path) {
  std::optional<os::Status> found = system.status_of(path, os::Links::kNotFollowed);
  return found && found->kind == os::Kind::kFile;
}

}  // namespace

void BackupFolder::make(ErrorAddress at, const std::string& data_directory,
                        const std::string& shown, std::time_t now) {
  std::string base =
      join_host_path(data_directory, "renumbra-backup-" + stamp(now, "%Y-%m-%d-%H%M%S"));
  try {
    path_ = base;
    for (int n = 2;; ++n) {
      try {
        system_.make_directory(path_, 0700);
        break;
      } catch (const SystemError& error) {
        if (os::cause_of(error) != os::Cause::kExists) throw;
        path_ = base + "-" + std::to_string(n);
      }
    }
    std::string manifest = std::string(kManifestMark) + shown + "\n" + "made " +
                           stamp(now, "%Y-%m-%d %H:%M:%S") + " by renumbra\n";
    os::Handle file = system_.open(join_host_path(path_, kManifestName), kFreshPrivate);
    system_.write_all(file, manifest.data(), manifest.size());
    system_.sync(file);
    file.close();
    folder_ = system_.open_directory(path_);
    system_.sync(folder_);
    os::Handle parent = system_.open_directory(data_directory);
    system_.sync(parent);
    parent.close();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

bool BackupFolder::keep(ErrorAddress at, const std::string& original, const std::string& leaf) {
  std::string kept = join_host_path(path_, leaf);
  try {
    try {
      system_.link(original, kept);
    } catch (const SystemError& error) {
      if (os::cause_of(error) == os::Cause::kExists) return false;
      if (!links_refused(error)) throw;
      copy(original, kept);
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "keeping " + original + " in " + path_);
  }
  return true;
}

void BackupFolder::copy(const std::string& original, const std::string& kept) {
  os::Handle in = system_.open(original, kRead);
  os::Status status = system_.status(in);
  os::FileTimes times = system_.times(in);
  os::Handle out = system_.open(kept, kFreshPrivate);
  system_.copy_contents(in, out);
  // Owner, group, mode and extended attributes only where they differ, as for a companion, so
  // that a file system that stores none of them is no obstacle.
  system_.copy_attributes(in, status.ownership, system_.attribute_names(in), out);
  system_.set_times(out, times);
  system_.sync(out);
  out.close();
}

void BackupFolder::forget(const std::string& leaf) noexcept {
  try {
    system_.remove(join_host_path(path_, leaf));
  } catch (const SystemError&) {
    // Left with two names: the folder keeps an original that was not replaced, which harms
    // nothing.
  }
}

void BackupFolder::sync(ErrorAddress at) {
  try {
    system_.sync(folder_);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

std::string backup_folder_name(os::FileSystem& system, const std::string& folder,
                               const std::string& data_directory) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.find('/') == std::string::npos) path = join_host_path(data_directory, path);
  std::string name = path.substr(path.find_last_of('/') + 1);
  if (name.empty() || name == "." || name == "..") return "";
  std::string manifest_path = join_host_path(path, BackupFolder::kManifestName);
  std::optional<os::Status> given = system.status_of(path, os::Links::kNotFollowed);
  if (!given || given->kind != os::Kind::kDirectory) return "";
  std::optional<os::Status> inside =
      system.status_of(join_host_path(data_directory, name), os::Links::kNotFollowed);
  if (!inside || !inside->stamp.same_file(given->stamp) || !is_plain_file(system, manifest_path)) {
    return "";
  }
  std::string mark(std::char_traits<char>::length(BackupFolder::kManifestMark), '\0');
  try {
    os::Handle file = system.open(manifest_path, kRead);
    mark.resize(system.read_at(file, mark.data(), mark.size(), 0));
  } catch (const SystemError&) {
    return "";
  }
  return mark == BackupFolder::kManifestMark ? name : "";
}

std::vector<std::string> kept_originals(os::FileSystem& system, ErrorAddress at,
                                        const std::string& folder) {
  std::vector<std::string> names;
  try {
    for (const std::string& entry : system.directory_names(folder)) {
      if (is_valid_short_name(entry) && short_extension(entry) == "DAT" &&
          is_plain_file(system, join_host_path(folder, entry))) {
        names.push_back(entry);
      }
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + folder);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace renumbra
