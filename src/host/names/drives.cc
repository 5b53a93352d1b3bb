/*
 * Maps drive letters to host directories and turns DOS-style names into places on the host's disk.
 * The table is built once from settings, which also picks the current drive from the working
 * directory. After that a name takes one of two paths: a plain name is looked up straight in the
 * current directory, while any other is parsed into parts, walked directory by directory through
 * the index, and its last part looked up at the end. Each mapped drive holds its current directory
 * as a shared, constant place, which the resolved locations point to. Callers that create or
 * delete an entry report it, so that the index stays in step with the disk.
 */
#include "host/names/drives.h"

#include <algorithm>

#include "host/names/dosbox_config.h"
#include "os/error_map.h"
#include "os/host_paths.h"

namespace renumbra {

namespace {

constexpr std::size_t kMaxHostName = 255;

// Names from the program may use either separator; host paths are split at / alone, in
// split_host_path.
bool is_separator(char c) { return c == '\\' || c == '/'; }

// This test guards the index `letter - 'A'` into the 26 drives, which is in range for folded
// letters from A to Z alone.
bool is_drive_letter(char c) {
  char upper = fold_letter(c);
  return upper >= 'A' && upper <= 'Z';
}

// Links are followed, so a link to a directory counts as one. No status at all means false.
bool is_directory(os::FileSystem& file_system, const std::string& path) {
  std::optional<os::Status> status = file_system.status_of(path, os::Links::kFollowed);
  return status && status->kind == os::Kind::kDirectory;
}

// `variable` is the label that messages begin with: the name of a setting, or the configuration
// line and letter of a mount.
std::string checked_root(os::FileSystem& file_system, const std::string& variable,
                         const char* value) {
  std::string path = value;
  if (!os::is_absolute_path(path)) {
    throw SetupError(variable + " must be an absolute path, not \"" + path + "\"");
  }
  try {
    if (!is_directory(file_system, path)) {
      throw SetupError(variable + " names no existing directory: " + path);
    }
    // The root is kept with its links resolved because from_settings compares it, as text, with a
    // working directory resolved the same way.
    return file_system.real_path(path);
  } catch (const SystemError&) {
    throw SetupError(variable + " names a directory that cannot be reached: " + path);
  }
}

// Empty parts are dropped, so leading, doubled and trailing slashes do no harm: "/bbs//data/"
// gives "bbs" and "data".
std::vector<std::string> split_host_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : path) {
    if (c == '/') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

// A directory that is missing or may not be searched is a path not found; any other failure of
// the look-up (too many open files, a device error) is reported as what it is.
void raise_unless_missing(ErrorAddress at, const SystemError& error, const std::string& shown) {
  os::Cause cause = os::cause_of(error);
  // When this returns, the caller still has to raise its own "path not found"; the failure has not
  // been dealt with yet.
  if (cause != os::Cause::kNotFound && cause != os::Cause::kNotDirectory &&
      cause != os::Cause::kDenied) {
    raise_system_failure(at, error, shown);
  }
}

std::string usable_working_directory(os::FileSystem& file_system,
                                     const std::string& working_directory) {
  try {
    return file_system.real_path(working_directory);
  } catch (const SystemError& error) {
    if (os::cause_of(error) == os::Cause::kNameTooLong) {
      throw SetupError("the working directory is " + std::to_string(working_directory.size()) +
                       " bytes long, longer than the host can name (" +
                       std::to_string(file_system.longest_path()) +
                       "); move the installation to a shorter path or reach it by a bind mount");
    }
    throw SetupError("the working directory " + working_directory +
                     " cannot be reached: " + os::describe(error));
  }
}

}  // namespace

Bytes host_visible(const Bytes& name) {
  // Without a NUL, find gives npos and substr keeps the whole name.
  Bytes visible = name.substr(0, name.find('\0'));
  if (visible.size() > kMaxHostName) visible.resize(kMaxHostName);
  return visible;
}

DriveTable DriveTable::from_settings(os::FileSystem& file_system,
                                     const std::function<const char*(const char*)>& setting,
                                     const std::string& working_directory,
                                     const std::function<void(const std::string&)>& note) {
  DosboxDrives mounted;
  if (const char* config = setting("RENUMBRA_DOSBOX_CONF")) {
    // A setting that is present but empty is an error, whereas an absent one just means that there
    // are no mounts.
    if (*config == '\0') throw SetupError("RENUMBRA_DOSBOX_CONF names no file");
    const char* home = setting("HOME");
    mounted = read_dosbox_config(file_system, config, home ? home : "");
    for (const std::string& text : mounted.notes) note(text);
  }
  DriveTable table(file_system);
  std::map<char, std::string> own = os::own_drives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string variable = std::string("RENUMBRA_DRIVE_") + letter;
    const char* value = setting(variable.c_str());
    auto mount = mounted.drives.find(letter);
    // The first source that has the letter wins: its own variable, then the configuration's mount,
    // then the host's own drive. A mount that a variable overrides is not checked, so its
    // directory may be missing without stopping the start.
    if (value != nullptr) {
      table.drives_[letter - 'A'] = at_root(checked_root(file_system, variable, value));
    } else if (mount != mounted.drives.end()) {
      std::string origin = mount->second.origin + " (mount " + std::string(1, letter) + ")";
      table.drives_[letter - 'A'] =
          at_root(checked_root(file_system, origin, mount->second.directory.c_str()));
    } else if (auto root = own.find(letter); root != own.end()) {
      table.drives_[letter - 'A'] = at_root(root->second);
    }
  }
  std::string cwd = usable_working_directory(file_system, working_directory);
  // The drive with the longest root that holds the working directory becomes current. With C at
  // /srv/bbs and D at /srv/bbs/data, the directory /srv/bbs/data/x lies on both, and D wins with
  // 13 bytes against 8. Of two letters with the same root the earlier stays, since a later one
  // must be longer.
  std::size_t best = 0;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto& drive = table.drives_[letter - 'A'];
    if (!drive) continue;
    // A root that ends in a separator (/, or C:/ on Windows) holds every path that starts so.
    std::string within = drive->root.back() == '/' ? drive->root : drive->root + "/";
    const std::string& root = drive->root;
    // Comparing with the separator included keeps /srv/bbs2 from counting as inside /srv/bbs; the
    // root itself has no such separator and needs the equality test.
    bool inside = cwd == root || cwd.compare(0, within.size(), within) == 0;
    if (inside && (!found || root.size() > best)) {
      found = true;
      best = root.size();
      table.current_ = letter;
    }
  }
  if (!found) throw SetupError("the working directory " + cwd + " lies on no mapped drive");
  auto& drive = table.drives_[table.current_ - 'A'];
  // What follows the root becomes the current directory: for root /srv/bbs and directory
  // /srv/bbs/data the rest is "/data", which splits into "data" alone.
  table.make_current(*drive, split_host_path(cwd.substr(drive->root.size())));
  return table;
}

bool DriveTable::is_mapped(char letter) const {
  return is_drive_letter(letter) && drives_[fold_letter(letter) - 'A'].has_value();
}

// Each drive keeps its own current directory, so a return to a drive finds the directory it was
// left in.
void DriveTable::select_drive(char letter) { current_ = fold_letter(letter); }

std::string DriveTable::current_directory_text() const { return current_directory_text(current_); }

// The letter must be mapped, as the drive is used without a test. The root's backslash is already
// in the text, so separators go before the second and later parts: "BBS" and "DATA" give
// C:\BBS\DATA.
std::string DriveTable::current_directory_text(char letter) const {
  std::string text = std::string(1, fold_letter(letter)) + ":\\";
  const auto& parts = drives_[fold_letter(letter) - 'A']->current->directories;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    text += (i ? "\\" : "") + os::installation_name(parts[i]);
  }
  return text;
}

// Works on the text alone and reads nothing from disk. With C:\BBS current, "..\DATA\X.DAT" gives
// the parts BBS, .., DATA, X.DAT, with one of them resolved and names_directory false.
DriveTable::Parsed DriveTable::parse(ErrorAddress at, const Bytes& name) const {
  Bytes path = host_visible(name);
  Parsed parsed{current_, {}, 0, true};
  std::size_t i = 0;
  if (path.size() >= 2 && path[1] == ':') {
    if (!is_mapped(path[0])) {
      throw Failure(kPathNotFound, at,
                    "path not found: no drive " + path.substr(0, 2) +
                        " is mapped (RENUMBRA_DRIVE_" + std::string(1, fold_letter(path[0])) +
                        "): " + path);
    }
    parsed.drive = fold_letter(path[0]);
    i = 2;
  }
  // Without a separator here the name is relative to the current directory of its drive, which
  // need not be the current drive: "D:X" starts where D stands, and "D:" alone is that directory
  // itself.
  if (i >= path.size() || !is_separator(path[i])) {
    parsed.parts = drives_[parsed.drive - 'A']->current->directories;
    parsed.resolved = parsed.parts.size();
  }
  std::string part;
  for (; i < path.size(); ++i) {
    if (is_separator(path[i])) {
      if (!part.empty()) parsed.parts.push_back(os::host_name(part));
      part.clear();
    } else {
      part += path[i];
    }
  }
  // This must be judged before the last part is added. "BBS\" leaves an empty part, and a final .
  // or .. can lead to nothing but a directory.
  parsed.names_directory = part.empty() || part == "." || part == "..";
  if (!part.empty()) parsed.parts.push_back(os::host_name(part));
  return parsed;
}

std::vector<std::string> DriveTable::walk(ErrorAddress at, Parsed parsed, std::size_t count,
                                          const std::string& shown) {
  // The current directory was found when it was made current; it is not looked up again.
  std::size_t resolved = std::min(parsed.resolved, count);
  // The parts still to be walked are copied out first, because the next statement moves the whole
  // list away.
  std::vector<std::string> rest(parsed.parts.begin() + static_cast<long>(resolved),
                                parsed.parts.begin() + static_cast<long>(count));
  std::vector<std::string> directories = std::move(parsed.parts);
  directories.resize(resolved);
  char drive = parsed.drive;
  for (const std::string& part : rest) {
    if (part == ".") continue;
    if (part == "..") {
      // At the drive's root .. stays at the root, so a name cannot climb above the mapped
      // directory by it.
      if (!directories.empty()) directories.pop_back();
      continue;
    }
    std::string here = host_directory(drive, directories);
    std::optional<std::string> spelling;
    try {
      spelling = index_.find(here, part, Missing::kLookAgain);
      // A file with the wanted name counts as a missing directory. Every part is checked as it is
      // reached, so "NOSUCH\.." fails although the .. would undo it.
      if (spelling && !is_directory(file_system_, join_host_path(here, *spelling))) {
        spelling.reset();
      }
    } catch (const SystemError& error) {
      raise_unless_missing(at, error, shown);
      spelling.reset();
    }
    if (!spelling) {
      throw Failure(kPathNotFound, at,
                    "path not found: " + shown + " (" + join_host_path(here, part) + ")");
    }
    // The spelling found on disk is kept, not the one given, so that the list can match a drive's
    // current directory exactly in place_of.
    directories.push_back(*spelling);
  }
  return directories;
}

bool DriveTable::is_name_here(const Bytes& name) {
  // A name that is too long takes the full path through parse, where host_visible cuts it.
  if (name.empty() || name.size() > kMaxHostName) return false;
  if (name[0] == '.' && (name.size() == 1 || (name.size() == 2 && name[1] == '.'))) return false;
  if (name.size() >= 2 && name[1] == ':') return false;
  // Nor a separator, nor the NUL that ends what the host sees of a name.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return is_separator(c) || c == '\0'; });
}

Location DriveTable::in_current_directory(Bytes leaf) const {
  return {current_, drives_[current_ - 'A']->current, std::move(leaf), false};
}

Location DriveTable::locate_here(ErrorAddress at, const Bytes& name, Missing missing) {
  Location where = in_current_directory({});
  std::string host = os::host_name(name);
  std::optional<std::string> spelling;
  try {
    spelling = index_.find(where.place->host, host, missing);
  } catch (const SystemError& error) {
    raise_unless_missing(at, error, name);
    // Reached when the current directory itself is gone or may not be read. A name that is merely
    // absent from it raises nothing and gives `exists` false.
    throw Failure(kPathNotFound, at, "path cannot be read: " + name);
  }
  where.exists = spelling.has_value();
  where.leaf = spelling ? std::move(*spelling) : std::move(host);
  return where;
}

Location DriveTable::locate(ErrorAddress at, const Bytes& name, Missing missing) {
  if (is_name_here(name)) return locate_here(at, name, missing);
  Parsed parsed = parse(at, name);
  Location where;
  where.drive = parsed.drive;
  std::string shown = host_visible(name);
  if (parsed.names_directory) {
    // The count is taken before `parsed` is moved into the call. Since walk has found every
    // directory, the result exists and its leaf stays empty.
    std::size_t count = parsed.parts.size();
    where.place = place_of(where.drive, walk(at, std::move(parsed), count, shown));
    where.exists = true;
    return where;
  }
  std::string leaf = std::move(parsed.parts.back());
  // The last part was moved out above and is left off the count, so walk treats just the parts
  // before it as directories.
  std::size_t count = parsed.parts.size() - 1;
  where.place = place_of(where.drive, walk(at, std::move(parsed), count, shown));
  std::optional<std::string> spelling;
  try {
    spelling = index_.find(host_directory(where), leaf, missing);
  } catch (const SystemError& error) {
    raise_unless_missing(at, error, shown);
    throw Failure(kPathNotFound, at, "path cannot be read: " + shown);
  }
  where.exists = spelling.has_value();
  where.leaf = spelling.value_or(leaf);
  return where;
}

Location DriveTable::locate_directory(ErrorAddress at, const Bytes& name) {
  // A plain name needs no look-up. Any other goes through locate, and whatever that finds,
  // `exists` is reset.
  if (is_name_here(name)) return in_current_directory(os::host_name(name));
  Location where = locate(at, name, Missing::kExpected);
  where.exists = false;
  return where;
}

bool DriveTable::exists(ErrorAddress at, const Bytes& name) {
  // Without the first test an empty name would parse as the current directory and count as
  // existing. A missing directory on the way still raises a failure here.
  return !host_visible(name).empty() && locate(at, name).exists;
}

void DriveTable::change_directory(ErrorAddress at, const Bytes& path) {
  if (host_visible(path).empty()) throw Failure(kPathNotFound, at, "path not found: an empty path");
  Parsed parsed = parse(at, path);
  // The directory is looked up whole: it must still be there to become current.
  parsed.resolved = 0;
  std::size_t count = parsed.parts.size();
  std::vector<std::string> directories = walk(at, std::move(parsed), count, host_visible(path));
  // A directory whose names cannot be looked up is no place to work in, however it is listed.
  std::string shown = host_visible(path);
  try {
    if (!file_system_.may_search(host_directory(parsed.drive, directories))) {
      throw Failure(kPathNotFound, at,
                    "path not found: " + shown +
                        " may not be searched by this user (no x permission); fix its mode");
    }
  } catch (const SystemError& error) {
    raise_system_failure(at, error, shown);
  }
  // The drive changes after all checks have passed, so a failure leaves its old current directory
  // in place. The current drive letter does not change, even when the path names another drive.
  make_current(*drives_[parsed.drive - 'A'], std::move(directories));
  file_system_.name_files_from(drives_[parsed.drive - 'A']->current->host);
}

// Gives a mapped drive its current place from the start, which the other methods rely on when they
// follow `current` without a test.
DriveTable::Drive DriveTable::at_root(std::string root) {
  Drive drive{std::move(root), {}};
  make_current(drive, {});
  return drive;
}

void DriveTable::make_current(Drive& drive, std::vector<std::string> directories) {
  // The host path is built before the directories are moved into the place. A new place is made
  // and the old one left untouched, so locations resolved earlier still lead where they did.
  std::string host = below_root(drive.root, directories);
  drive.current = std::make_shared<const Place>(Place{std::move(directories), std::move(host)});
}

std::shared_ptr<const Place> DriveTable::place_of(char drive,
                                                  std::vector<std::string> directories) const {
  const Drive& mapped = *drives_[drive - 'A'];
  if (directories == mapped.current->directories) return mapped.current;
  std::string host = below_root(mapped.root, directories);
  return std::make_shared<const Place>(Place{std::move(directories), std::move(host)});
}

std::string DriveTable::below_root(const std::string& root,
                                   const std::vector<std::string>& directories) {
  // With no directories the result is the root itself.
  std::string path = root;
  for (const std::string& part : directories) path = join_host_path(path, part);
  return path;
}

std::string DriveTable::host_directory(char drive, const std::vector<std::string>& dirs) const {
  const Drive& mapped = *drives_[drive - 'A'];
  // Reuses the host path already built when the directories are the drive's current ones.
  if (dirs == mapped.current->directories) return mapped.current->host;
  return below_root(mapped.root, dirs);
}

// `where` must have been resolved: a Location made by default has no place to follow.
const std::string& DriveTable::host_directory(const Location& where) { return where.place->host; }

void DriveTable::note_added(const Location& where) {
  index_.note_added(host_directory(where), where.leaf);
}

void DriveTable::note_removed(const Location& where) {
  index_.note_removed(host_directory(where), where.leaf);
}

namespace {

std::string kept_key(const Location& where) {
  // The leaf is in capitals while the directory keeps its host spelling: "out.txt" in /srv/bbs is
  // kept under /srv/bbs/OUT.TXT, and so is "Out.Txt".
  return join_host_path(DriveTable::host_directory(where), upper_case(where.leaf));
}

}  // namespace

void DriveTable::keep_in_memory(const Location& where, Bytes contents) {
  kept_[kept_key(where)] = std::move(contents);
}

const Bytes* DriveTable::kept_in_memory(const Location& where) const {
  auto found = kept_.find(kept_key(where));
  // The pointer leads into the table itself: it ends with forget_kept for that name, and
  // keep_in_memory for the same name changes the contents behind it.
  return found == kept_.end() ? nullptr : &found->second;
}

bool DriveTable::forget_kept(const Location& where) { return kept_.erase(kept_key(where)) > 0; }

std::string DriveTable::host_path(const Location& where) {
  const std::string& directory = host_directory(where);
  return where.leaf.empty() ? directory : join_host_path(directory, where.leaf);
}

std::string DriveTable::shown_path(const Location& where) {
  // Three bytes stand for the letter, the colon and one backslash. C:\BBS\USERS.DAT needs 3 + 9
  // for the leaf and 1 + 3 for BBS, 16 in all.
  std::size_t length = 3 + where.leaf.size();
  for (const std::string& part : where.place->directories) length += 1 + part.size();
  std::string text;
  text.reserve(length);
  text += where.drive;
  text += ':';
  for (const std::string& part : where.place->directories) {
    text += '\\';
    text += part;
  }
  if (!where.leaf.empty()) {
    text += '\\';
    text += where.leaf;
  }
  if (text.size() == 2) text += "\\";
  return text;
}

}  // namespace renumbra
