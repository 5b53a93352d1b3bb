#include "replace/backup_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/names/directory_index.h"
#include "host/names/short_name.h"
#include "os/error_map.h"
#include "os/file_attributes.h"
#include "os/posix_io.h"

namespace renumbra {

namespace {

std::string stamp(std::time_t now, const char* format) {
  struct tm local {};
  localtime_r(&now, &local);
  char text[64];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

// No second name here: the filesystem has no hard links, or will not give this file another.
bool links_refused(int err) {
  return err == EPERM || err == EXDEV || err == EMLINK || err == ENOTSUP || err == EOPNOTSUPP ||
         err == ENOSYS;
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
        posix::make_directory(path_, 0700);
        break;
      } catch (const SystemError& error) {
        if (error.err != EEXIST) throw;
        path_ = base + "-" + std::to_string(n);
      }
    }
    std::string manifest = std::string(kManifestMark) + shown + "\n" + "made " +
                           stamp(now, "%Y-%m-%d %H:%M:%S") + " by renumbra\n";
    posix::Fd file =
        posix::open_path(join_host_path(path_, kManifestName), O_WRONLY | O_CREAT | O_EXCL, 0600);
    posix::write_full(file.get(), manifest.data(), manifest.size());
    posix::sync(file.get());
    file.close();
    folder_ = posix::open_directory(path_);
    posix::sync(folder_.get());
    posix::Fd parent = posix::open_directory(data_directory);
    posix::sync(parent.get());
    parent.close();
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

bool BackupFolder::keep(ErrorAddress at, const std::string& original, const std::string& leaf) {
  std::string kept = join_host_path(path_, leaf);
  try {
    try {
      posix::link_path(original, kept);
    } catch (const SystemError& error) {
      if (error.err == EEXIST) return false;
      if (!links_refused(error.err)) throw;
      copy(original, kept);
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "keeping " + original + " in " + path_);
  }
  return true;
}

void BackupFolder::copy(const std::string& original, const std::string& kept) {
  posix::Fd in = posix::open_path(original, O_RDONLY);
  struct stat st = posix::file_status(in.get());
  posix::Fd out = posix::open_path(kept, O_WRONLY | O_CREAT | O_EXCL, 0600);
  posix::copy_contents(in.get(), out.get());
  // Owner, group, mode and extended attributes only where they differ, as for a companion, so
  // that a file system that stores none of them is no obstacle.
  posix::copy_attributes(in.get(), out.get());
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  if (::futimens(out.get(), times) != 0) throw SystemError{errno, "futimens"};
  posix::sync(out.get());
  out.close();
}

void BackupFolder::forget(const std::string& leaf) noexcept {
  ::unlink(join_host_path(path_, leaf).c_str());
}

void BackupFolder::sync(ErrorAddress at) {
  try {
    posix::sync(folder_.get());
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "the backup folder " + path_);
  }
}

std::string backup_folder_name(const std::string& folder, const std::string& data_directory) {
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.find('/') == std::string::npos) path = join_host_path(data_directory, path);
  std::string name = path.substr(path.find_last_of('/') + 1);
  struct stat given {};
  struct stat inside {};
  struct stat manifest {};
  if (name.empty() || name == "." || name == ".." || !posix::link_status(path, given) ||
      !S_ISDIR(given.st_mode) ||
      !posix::link_status(join_host_path(data_directory, name), inside) ||
      inside.st_dev != given.st_dev || inside.st_ino != given.st_ino ||
      !posix::link_status(join_host_path(path, BackupFolder::kManifestName), manifest) ||
      !S_ISREG(manifest.st_mode)) {
    return "";
  }
  std::string mark(std::char_traits<char>::length(BackupFolder::kManifestMark), '\0');
  try {
    posix::Fd file = posix::open_path(join_host_path(path, BackupFolder::kManifestName), O_RDONLY);
    mark.resize(posix::pread_full(file.get(), mark.data(), mark.size(), 0));
  } catch (const SystemError&) {
    return "";
  }
  return mark == BackupFolder::kManifestMark ? name : "";
}

std::vector<std::string> kept_originals(ErrorAddress at, const std::string& folder) {
  std::vector<std::string> names;
  try {
    for (const std::string& entry : posix::directory_names(folder)) {
      struct stat st {};
      if (is_valid_short_name(entry) && short_extension(entry) == "DAT" &&
          posix::link_status(join_host_path(folder, entry), st) && S_ISREG(st.st_mode)) {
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
