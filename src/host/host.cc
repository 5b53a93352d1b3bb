#include "host/host.h"

#include <fcntl.h>
#include <stdlib.h>

#include <map>
#include <set>

#include "host/console.h"
#include "host/drives.h"
#include "host/errno_map.h"
#include "host/files.h"
#include "host/interpreter.h"
#include "host/posix_io.h"
#include "host/short_name.h"

namespace renumbra {

struct Host::Parts {
  Parts(DriveTable table, int in_fd, int out_fd, ErrorAddress console_at)
      : drives(std::move(table)),
        files(drives),
        interpreter(drives),
        console(in_fd, out_fd, console_at) {}

  // A companion written and closed, waiting to be synced and renamed over its data file.
  struct Replacement {
    posix::Fd fd;
    std::string from;
    std::string to;
    std::string directory;
    std::string from_leaf;
    std::string to_leaf;
    std::string shown;
    bool synced = false;
    bool renamed = false;
  };

  void commit_replacements(ErrorAddress at);

  DriveTable drives;
  FileTable files;
  Interpreter interpreter;
  Console console;
  std::vector<Replacement> pending;
  std::vector<posix::Fd> locks;
  std::set<std::string> replaced_directories;
};

namespace {

// Replacements are synced in groups: the disk then writes many companions in one go, where a
// sync after each file would wait for the disk once per file. A group is at most this large.
constexpr std::size_t kReplacementGroup = 64;

}  // namespace

void Host::Parts::commit_replacements(ErrorAddress at) {
  // All companions are synced before any is renamed: a rename between two syncs would make the
  // next sync wait for the disk again.
  std::size_t done = 0;
  try {
    for (; done < pending.size(); ++done) {
      Replacement& r = pending[done];
      if (r.synced) continue;
      if (!r.fd.is_open()) r.fd = posix::open_path(r.from, O_RDONLY);
      posix::sync(r.fd.get());
      r.fd.close();
      r.synced = true;
    }
    for (done = 0; done < pending.size(); ++done) {
      Replacement& r = pending[done];
      posix::rename_path(r.from, r.to);
      drives.index().note_removed(r.directory, r.from_leaf);
      drives.index().note_added(r.directory, r.to_leaf);
      replaced_directories.insert(r.directory);
      r.renamed = true;
    }
    pending.clear();
  } catch (const posix::SystemError& error) {
    // The failed one stays as it was, its data file whole; the others wait for the end of the
    // run, when they are completed.
    std::string shown = pending[done].shown;
    pending.erase(pending.begin() + static_cast<long>(done));
    std::erase_if(pending, [](const Replacement& r) { return r.renamed; });
    raise_system_failure(at, error, shown);
  }
}

std::unique_ptr<Host> Host::create(int in_fd, int out_fd, ErrorAddress console_output_at) {
  std::string cwd;
  try {
    cwd = posix::working_directory();
  } catch (const posix::SystemError&) {
    throw SetupError("the working directory cannot be found");
  }
  DriveTable table = DriveTable::from_settings(
      [](const char* name) -> const char* { return ::getenv(name); }, cwd);
  return std::unique_ptr<Host>(
      new Host(std::make_unique<Parts>(std::move(table), in_fd, out_fd, console_output_at)));
}

Host::Host(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
Host::~Host() = default;

void Host::run_command(ErrorAddress at, const Bytes& command_line) {
  parts_->interpreter.run_command(at, command_line);
}

void Host::open_input(ErrorAddress at, int number, const Bytes& name) {
  parts_->files.open_input(at, number, name);
}
void Host::open_binary(ErrorAddress at, int number, const Bytes& name, BinaryAccess access) {
  parts_->files.open_binary(at, number, name, access);
}
Bytes Host::read_bytes(ErrorAddress at, int number, std::size_t count) {
  Bytes bytes;
  parts_->files.read_bytes(at, number, count, bytes);
  return bytes;
}
void Host::read_bytes_into(ErrorAddress at, int number, std::size_t count, Bytes& into) {
  parts_->files.read_bytes(at, number, count, into);
}
void Host::write_bytes(ErrorAddress at, int number, const Bytes& bytes) {
  parts_->files.write_bytes(at, number, bytes);
}
Bytes Host::read_line(ErrorAddress at, int number) { return parts_->files.read_line(at, number); }
Bytes Host::read_field(ErrorAddress at, int number) { return parts_->files.read_field(at, number); }
bool Host::at_end(ErrorAddress at, int number) { return parts_->files.at_end(at, number); }
void Host::close_file(ErrorAddress at, int number) { parts_->files.close_file(at, number); }
void Host::close_all_files() noexcept { parts_->files.close_all(); }
void Host::take_attributes(ErrorAddress at, int to_number, int from_number) {
  parts_->files.take_attributes(at, to_number, from_number);
}

void Host::delete_files(ErrorAddress at, const Bytes& name) {
  Bytes visible = host_visible(name);
  if (visible.empty()) throw Failure(kArgumentNotAccepted, at, "empty name to delete");
  char last = visible.back();
  Bytes wanted = (last == ':' || last == '\\' || last == '/') ? visible + "*.*" : visible;
  DriveTable& drives = parts_->drives;
  Location where = drives.locate(at, wanted);
  std::string pattern = wanted.substr(wanted.find_last_of("\\/:") + 1);
  Location directory = where;
  directory.leaf.clear();
  std::string host_directory = drives.host_directory(directory);
  std::vector<std::string> doomed;
  try {
    if (pattern.find_first_of("?*") == std::string::npos) {
      struct stat st {};
      if (where.exists && posix::link_status(drives.host_path(where), st) && !S_ISDIR(st.st_mode)) {
        doomed.push_back(where.leaf);
      }
    } else {
      for (const std::string& entry : posix::directory_names(host_directory)) {
        struct stat st {};
        if (is_valid_short_name(entry) && matches_pattern(pattern, entry) &&
            posix::link_status(join_host_path(host_directory, entry), st) && S_ISREG(st.st_mode)) {
          doomed.push_back(entry);
        }
      }
    }
    if (doomed.empty()) {
      throw Failure(kFileNotFound, at, "file not found: " + drives.shown_path(where));
    }
    for (const std::string& entry : doomed) {
      posix::remove_file(join_host_path(host_directory, entry));
      drives.index().note_removed(host_directory, entry);
    }
  } catch (const posix::SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

void Host::change_directory(ErrorAddress at, const Bytes& path) {
  parts_->drives.change_directory(at, path);
}

bool Host::entry_exists(ErrorAddress at, const Bytes& name) {
  if (host_visible(name).empty()) return false;
  return parts_->drives.locate(at, name).exists;
}

void Host::replace_file(ErrorAddress at, const Bytes& replacement, const Bytes& original) {
  DriveTable& drives = parts_->drives;
  Location from = drives.locate(at, replacement);
  Location to = drives.locate(at, original);
  if (!from.exists || from.leaf.empty()) {
    throw Failure(kFileNotFound, at, "file not found: " + drives.shown_path(from));
  }
  std::string from_path = drives.host_path(from);
  parts_->pending.push_back({parts_->files.take_unsynced(from_path), from_path,
                             drives.host_path(to), drives.host_directory(to), from.leaf, to.leaf,
                             drives.shown_path(from) + " over " + drives.shown_path(to)});
  if (parts_->pending.size() >= kReplacementGroup) parts_->commit_replacements(at);
}

void Host::sync_replaced_directories(ErrorAddress at) {
  parts_->commit_replacements(at);
  auto& directories = parts_->replaced_directories;
  while (!directories.empty()) {
    std::string directory = *directories.begin();
    directories.erase(directories.begin());
    try {
      posix::Fd fd = posix::open_directory(directory);
      posix::sync(fd.get());
      fd.close();
    } catch (const posix::SystemError& error) {
      raise_system_failure(at, error, "the directory " + directory);
    }
  }
}

void Host::lock_current_directory(ErrorAddress at) {
  DriveTable& drives = parts_->drives;
  Location where = drives.locate(at, ".");
  std::string shown = drives.shown_path(where);
  try {
    posix::Fd fd = posix::open_directory(drives.host_directory(where));
    if (!posix::try_lock(fd.get())) {
      throw Failure(kAccessRefused, at,
                    "access refused: another run is renumbering " + shown + "; wait for it to end");
    }
    parts_->locks.push_back(std::move(fd));
  } catch (const posix::SystemError& error) {
    raise_system_failure(at, error, shown);
  }
}

void Host::refuse_case_twins(ErrorAddress at, const Bytes& pattern) {
  DriveTable& drives = parts_->drives;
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
  } catch (const posix::SystemError& error) {
    raise_system_failure(at, error, drives.shown_path(where));
  }
}

void Host::clear_screen() { parts_->console.clear_screen(); }
void Host::print_text(const Bytes& text) { parts_->console.print_text(text); }
void Host::print_line_end() { parts_->console.print_line_end(); }
void Host::print_number(long value) { parts_->console.print_number(value); }
void Host::print_field(const Bytes& text, std::size_t width) {
  parts_->console.print_field(text, width);
}
void Host::move_cursor(ErrorAddress at, int row, int column) {
  parts_->console.move_cursor(at, row, column);
}
Bytes Host::read_reply(ErrorAddress at) { return parts_->console.read_reply(at); }
void Host::keep_output_through_break() { parts_->console.keep_output_through_break(); }

std::string Host::current_directory_text() const { return parts_->drives.current_directory_text(); }

}  // namespace renumbra
