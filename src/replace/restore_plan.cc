#include "replace/restore_plan.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "base/bytes.h"
#include "base/digest.h"
#include "host/names/directory_index.h"
#include "host/names/short_name.h"
#include "replace/backup_folder.h"
#include "replace/backup_manifest.h"

namespace renumbra {

namespace {

// The name a manifest written anew has until it takes the place of the one before.
constexpr const char* kManifestWritten = "renumbra-backup.new";

constexpr os::OpenMode kLookAt{.follows_links = false, .keeps_access_time = true};

// A word for the shell, in single quotes.
std::string quoted(const std::string& text) {
  std::string word = "'";
  for (char c : text) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return word + "'";
}

// A name a manifest may give an original: a data file's, which names nothing elsewhere.
bool is_data_file_name(const std::string& name) {
  bool plain =
      name.find("..") == std::string::npos && name.find_first_of("/\\") == std::string::npos &&
      std::none_of(name.begin(), name.end(),
                   [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  return plain && is_valid_short_name(name) && short_extension(name) == "DAT";
}

std::optional<os::Status> status_of(os::FileSystem& system, const std::string& path) {
  return system.status_of(path, os::Links::kNotFollowed);
}

// What the plan is made from, and what it gathers.
struct Planning {
  os::FileSystem& system;
  const std::string& folder;
  const std::string& shown_folder;
  const std::string& data_directory;
  LaterChanges later;
  RestorePlan plan;
  std::vector<std::string> changed;

  void refuse(const std::string& why) { plan.refusals.push_back(why); }
  std::string in_folder(const std::string& name) const { return join_host_path(folder, name); }
  std::string in_data(const std::string& name) const {
    return join_host_path(data_directory, name);
  }
};

// An entry of an unfinished folder that its manifest does not record: the second name (or the
// copy) of a data file that its run never replaced, left by a cut before its record was written.
bool never_replaced(Planning& p, const std::string& entry) {
  std::optional<os::Status> kept = status_of(p.system, p.in_folder(entry));
  std::optional<os::Status> data = status_of(p.system, p.in_data(entry));
  if (!kept || !data || kept->kind != os::Kind::kFile || data->kind != os::Kind::kFile) {
    return false;
  }
  if (kept->stamp.same_file(data->stamp)) return true;
  return kept->stamp.size == data->stamp.size &&
         file_digest(p.system, p.in_folder(entry)) == file_digest(p.system, p.in_data(entry));
}

void check_folder_entries(Planning& p, const BackupRecord& record) {
  for (const std::string& entry : p.system.directory_names(p.folder)) {
    if (entry == BackupFolder::kManifestName || entry == kManifestWritten) continue;
    if (record.kept.count(entry) != 0) continue;
    if (!record.closed && is_data_file_name(entry) && never_replaced(p, entry)) continue;
    p.refuse(p.shown_folder + " holds " + manifest_text(entry) +
             ", which its manifest does not record");
  }
}

// Where the data file of `kept` stands: to be put back, already back, or refused.
void check_original(Planning& p, const KeptRecord& kept) {
  const std::string& name = kept.name;
  std::optional<os::Status> data = status_of(p.system, p.in_data(name));
  std::optional<os::Status> original = status_of(p.system, p.in_folder(name));
  if (!data) {
    return p.refuse(name + " is missing from the data directory; to have its original back, type " +
                    "cp -p " + quoted(p.in_folder(name)) + " " + quoted(p.in_data(name)));
  }
  if (data->kind != os::Kind::kFile) return p.refuse(name + " in the data directory is no file");
  std::string now = file_digest(p.system, p.in_data(name));
  // An original the data file holds again is not needed (a cut may have taken it out of the
  // folder before its record).
  if (!original && now == kept.digest) return p.plan.already_back.push_back(name);
  if (!original) {
    return p.refuse(p.shown_folder + " lacks " + name + ", which its manifest records");
  }
  if (original->kind != os::Kind::kFile || original->stamp.size != kept.size ||
      file_digest(p.system, p.in_folder(name)) != kept.digest) {
    return p.refuse(name + " in " + p.shown_folder + " is not the original its manifest records");
  }
  // The original itself, never replaced, is put back all the same, as a file of its own: the
  // data file then no longer shares its bytes with the folder's.
  bool shared = data->stamp.same_file(original->stamp);
  if (now == kept.digest && !shared) return p.plan.already_back.push_back(name);
  if (now != kept.made && !shared) {
    p.changed.push_back(name);
    if (p.later == LaterChanges::kRefused) return;
    p.plan.over_changes.push_back(name);
  }
  os::Handle file = p.system.open(p.in_folder(name), kLookAt);
  os::FileTimes times = p.system.times(file);
  times.modify_seconds = kept.modified_seconds;
  times.modify_nanoseconds = kept.modified_nanoseconds;
  p.plan.put_back.push_back({name, {kept.mode, times}});
}

}  // namespace

std::string file_digest(os::FileSystem& system, const std::string& path) {
  os::Handle file = system.open(path, kLookAt);
  constexpr std::size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  Digest digest;
  std::uint64_t offset = 0;
  for (std::size_t got = system.read_at(file, buffer.get(), kChunk, offset); got > 0;
       got = system.read_at(file, buffer.get(), kChunk, offset)) {
    digest.add(buffer.get(), got);
    offset += got;
  }
  return digest.hex();
}

RestorePlan plan_restore(os::FileSystem& system, const std::string& folder,
                         const std::string& shown_folder, const std::string& data_directory,
                         const std::string& shown, LaterChanges later) {
  Planning p{system, folder, shown_folder, data_directory, later, {}, {}};
  std::string text =
      manifest_file_text(system, join_host_path(folder, BackupFolder::kManifestName));
  BackupRecord record = read_manifest(text);
  if (!record.numbers || record.torn) {
    std::size_t lines = std::count(text.begin(), text.begin() + record.holding, '\n');
    p.refuse("the manifest of " + shown_folder + " holds " +
             (record.numbers ? "only its first " + std::to_string(lines) + " lines whole"
                             : std::string("no record")) +
             " (cut short or edited, or written by an older renumbra), so nothing can be checked "
             "against it; to copy its files back anyway, throwing away whatever changed since, "
             "type cp -p " +
             quoted(folder) + "/*.DAT " + quoted(data_directory) + "/");
    return p.plan;
  }
  if (record.data_directory != manifest_text(shown)) {
    p.refuse("the manifest of " + shown_folder + " names the data directory " +
             record.data_directory + ", not " + manifest_text(shown));
    return p.plan;
  }
  for (const auto& [name, kept] : record.kept) {
    if (!is_data_file_name(name)) {
      p.refuse("the manifest of " + shown_folder + " names " + manifest_text(name) +
               ", which is no data file's name");
    }
  }
  if (!p.plan.refusals.empty()) return p.plan;
  check_folder_entries(p, record);
  for (const auto& [name, kept] : record.kept) check_original(p, kept);
  if (!p.changed.empty() && later == LaterChanges::kRefused) {
    p.refuse(listed_names(p.changed) + " changed since the run that kept " + shown_folder +
             " (the board or a later run wrote to them); putting the originals back would throw "
             "that away: to do it anyway, type renumbra --restore " +
             shown_folder + " --discard-later-changes");
  }
  return p.plan;
}

}  // namespace renumbra
