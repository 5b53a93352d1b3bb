#include "host/names/directory_index.h"

#include <algorithm>

namespace renumbra {

std::string join_host_path(const std::string& directory, const std::string& name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path += directory;
  if (!directory.empty() && directory.back() != '/') path += '/';
  path += name;
  return path;
}

std::optional<std::string> DirectoryIndex::find(const std::string& directory,
                                                const std::string& name, Missing missing) const {
  // The usual case, answered without the index's lock while nothing read is noted removed.
  if (missing == Missing::kOpenTells && listed_as_read(directory, name)) return name;
  const std::lock_guard hold(mutex_);
  // The directory's own listing decides the spelling, never a look-up of the name itself: on a
  // file system that ignores letter case (exFAT, FAT) that would succeed in any spelling.
  // A name just found or made in this very spelling is taken as it is: the listing would only
  // say so again.
  if (confirmed(directory, name)) return name;
  bool fresh = listing_if_read(directory) == nullptr;
  for (;;) {
    Listing& listing = read(directory);
    // The name as the listing holds it, which its open is about to confirm: the usual case.
    if (missing == Missing::kOpenTells && holds_exactly(listing, name)) {
      confirm(directory, name);
      return name;
    }
    // Nothing of that name but for case: a name about to be made, usually.
    auto [first, last] = listing.read.equal_but_for_case(name);
    if (missing != Missing::kLookAgain && first == last &&
        listing.added.find(name) == listing.added.end()) {
      return std::nullopt;
    }
    std::vector<std::string> listed = spellings(listing, name);
    bool exact = std::find(listed.begin(), listed.end(), name) != listed.end();
    if (missing == Missing::kOpenTells && !listed.empty()) {
      std::string spelling = exact ? name : listed.front();
      confirm(directory, spelling);
      return spelling;
    }
    if (exact && is_there(directory, name)) {
      confirm(directory, name);
      return name;
    }
    for (const std::string& spelling : listed) {
      if (is_there(directory, spelling)) {
        confirm(directory, spelling);
        return spelling;
      }
    }
    // Someone else changed the directory: read it again, once.
    if (fresh || !(!listed.empty() || missing == Missing::kLookAgain)) return std::nullopt;
    read_anew(directory);
    fresh = true;
  }
}

std::vector<std::string> DirectoryIndex::spellings(const Listing& listing,
                                                   const std::string& name) {
  std::vector<std::string> found;
  auto [first, last] = listing.read.equal_but_for_case(name);
  for (std::size_t i = first; i < last; ++i) {
    std::string spelling(listing.read[i]);
    if (!listing.removed.count(spelling)) found.push_back(std::move(spelling));
  }
  auto [from, to] = listing.added.equal_range(name);
  for (auto it = from; it != to; ++it) found.push_back(*it);
  std::sort(found.begin(), found.end());
  return found;
}

bool DirectoryIndex::is_there(const std::string& directory, const std::string& spelling) const {
  return file_system_.status_of(join_host_path(directory, spelling), os::Links::kNotFollowed)
      .has_value();
}

bool DirectoryIndex::listed_as_read(const std::string& directory, const std::string& name) const {
  if (removed_count_.load() != 0) return false;
  const std::shared_lock look(listings_);
  auto it = directories_.find(directory);
  return it != directories_.end() && it->second.read.contains(name);
}

const NameList& DirectoryIndex::read_again(const std::string& directory) const {
  const std::lock_guard hold(mutex_);
  return read_anew(directory);
}

const NameList& DirectoryIndex::read_anew(const std::string& directory) const {
  std::string path = directory;  // which may be the very key that goes
  // The names confirmed there go first, as they are held by the listing's key.
  std::erase_if(confirmed_, [&](const auto& entry) { return *entry.first == path; });
  {
    const std::lock_guard change(listings_);
    auto it = directories_.find(path);
    if (it != directories_.end()) {
      removed_count_ -= it->second.removed.size();
      directories_.erase(it);
    }
  }
  last_ = nullptr;
  return read(path).read;
}

bool DirectoryIndex::read_since(const std::string& directory, std::uint64_t reads) const {
  const std::lock_guard hold(mutex_);
  auto it = directories_.find(directory);
  return it != directories_.end() && it->second.number > reads;
}

void DirectoryIndex::for_each_name(const std::string& directory,
                                   const std::function<void(std::string_view)>& visit) const {
  const std::lock_guard hold(mutex_);
  const Listing& listing = read(directory);
  std::vector<std::string_view> added;
  for (const std::string& spelling : listing.added) added.push_back(spelling);
  std::sort(added.begin(), added.end(),
            [](std::string_view a, std::string_view b) { return compare_but_for_case(a, b) < 0; });
  auto next_added = added.begin();
  for (std::size_t i = 0; i < listing.read.size(); ++i) {
    std::string_view name = listing.read[i];
    for (; next_added != added.end() && compare_but_for_case(*next_added, name) < 0; ++next_added) {
      visit(*next_added);
    }
    if (listing.removed.empty() || !listing.removed.count(std::string(name))) visit(name);
  }
  for (; next_added != added.end(); ++next_added) visit(*next_added);
}

DirectoryIndex::Listing& DirectoryIndex::read(const std::string& directory) const {
  if (Listing* listing = listing_if_read(directory)) return *listing;
  NameList names = NameList::of_directory(file_system_, directory);
  const std::lock_guard change(listings_);
  last_ = &*directories_.emplace(directory, Listing{++reads_, std::move(names), {}, {}}).first;
  return last_->second;
}

DirectoryIndex::Listing* DirectoryIndex::listing_if_read(const std::string& directory) const {
  // A run looks up name after name in one directory: the last one is at hand.
  if (last_ && last_->first == directory) return &last_->second;
  auto it = directories_.find(directory);
  if (it == directories_.end()) return nullptr;
  last_ = &*it;
  return &last_->second;
}

bool DirectoryIndex::confirmed(const std::string& directory, const std::string& name) const {
  return std::any_of(confirmed_.begin(), confirmed_.end(), [&](const auto& entry) {
    return entry.second == name && *entry.first == directory;
  });
}

void DirectoryIndex::confirm(const std::string& directory, const std::string& name) const {
  forget(directory, name);
  // Held by the key of the directory's listing, which stays while the listing does: a name
  // confirmed costs no copy of its directory's path.
  Listing* listing = listing_if_read(directory);
  if (!listing) return;
  if (confirmed_.size() == kConfirmedNames) confirmed_.erase(confirmed_.begin());
  confirmed_.emplace_back(&last_->first, name);
}

void DirectoryIndex::forget(const std::string& directory, const std::string& name) const {
  std::erase_if(confirmed_, [&](const auto& entry) {
    return entry.second == name && *entry.first == directory;
  });
}

std::unordered_multiset<std::string, HashButForCase, EqualButForCase>::iterator
DirectoryIndex::find_added(Listing& listing, const std::string& name) {
  auto [from, to] = listing.added.equal_range(name);
  for (auto it = from; it != to; ++it) {
    if (*it == name) return it;
  }
  return listing.added.end();
}

bool DirectoryIndex::holds_exactly(Listing& listing, const std::string& name) {
  return (listing.read.contains(name) && !listing.removed.count(name)) || added(listing, name);
}

bool DirectoryIndex::added(Listing& listing, const std::string& name) {
  return find_added(listing, name) != listing.added.end();
}

bool DirectoryIndex::erase_added(Listing& listing, const std::string& name) {
  auto it = find_added(listing, name);
  if (it == listing.added.end()) return false;
  listing.added.erase(it);
  return true;
}

void DirectoryIndex::note_added(const std::string& directory, const std::string& name) {
  const std::lock_guard hold(mutex_);
  Listing* read = listing_if_read(directory);
  if (!read) return;
  confirm(directory, name);
  Listing& listing = *read;
  if (listing.removed.erase(name) != 0) {
    --removed_count_;
  } else if (!listing.read.contains(name) && !added(listing, name)) {
    listing.added.insert(name);
  }
}

void DirectoryIndex::note_removed(const std::string& directory, const std::string& name) {
  const std::lock_guard hold(mutex_);
  forget(directory, name);
  Listing* read = listing_if_read(directory);
  if (!read) return;
  Listing& listing = *read;
  if (!erase_added(listing, name) && listing.read.contains(name) &&
      listing.removed.insert(name).second) {
    ++removed_count_;
  }
}

}  // namespace renumbra
