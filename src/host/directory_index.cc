/*
 * Maps a name in any letter case to the spelling a directory really holds, using listings kept in
 * memory under upper-cased names. A look-up lists its directory on first use and checks the
 * spelling it picks against the disk before returning it. Reported creations and removals amend
 * only listings already held; a directory not yet read will show them when it is.
 */
#include "host/directory_index.h"

#include <sys/stat.h>

#include "base/bytes.h"
#include "host/posix/posix_io.h"

namespace renumbra {

std::string join_host_path(const std::string& directory, const std::string& name) {
  if (directory.empty() || directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::optional<std::string> DirectoryIndex::find(const std::string& directory,
                                                const std::string& name, Missing missing) {
  // The directory's own listing decides the spelling, never a look-up of the name itself: on a
  // file system that ignores letter case (exFAT, FAT) that would succeed in any spelling.
  struct stat st {};
  // True when this call itself reads the listing, so that a miss is final; an older listing is
  // dropped and read anew once, which limits the loop to two passes.
  bool fresh = directories_.find(directory) == directories_.end();
  for (;;) {
    Spellings& spellings = read(directory);
    auto it = spellings.find(upper_case(name));
    if (it != spellings.end()) {
      std::set<std::string>& listed = it->second;
      if (listed.count(name) && posix::link_status(join_host_path(directory, name), st)) {
        return name;
      }
      // With Data.txt and DATA.TXT both listed, data.txt finds DATA.TXT, because the set yields
      // upper-case letters first.
      for (const std::string& spelling : listed) {
        if (posix::link_status(join_host_path(directory, spelling), st)) return spelling;
      }
    }
    // Someone else changed the directory: read it again, once.
    bool listed = it != spellings.end() && !it->second.empty();
    // A set emptied by note_removed counts as not listed, so kExpected then costs no second
    // reading.
    if (fresh || !(listed || missing == Missing::kLookAgain)) return std::nullopt;
    directories_.erase(directory);
    fresh = true;
  }
}

DirectoryIndex::Spellings& DirectoryIndex::read(const std::string& directory) {
  auto it = directories_.find(directory);
  if (it != directories_.end()) return it->second;
  Spellings spellings;
  for (std::string& name : posix::directory_names(directory)) {
    spellings[upper_case(name)].insert(std::move(name));
  }
  return directories_.emplace(directory, std::move(spellings)).first->second;
}

void DirectoryIndex::note_added(const std::string& directory, const std::string& name) {
  auto it = directories_.find(directory);
  if (it != directories_.end()) it->second[upper_case(name)].insert(name);
}

void DirectoryIndex::note_removed(const std::string& directory, const std::string& name) {
  auto it = directories_.find(directory);
  if (it == directories_.end()) return;
  auto spellings = it->second.find(upper_case(name));
  if (spellings != it->second.end()) spellings->second.erase(name);
}

}  // namespace renumbra
