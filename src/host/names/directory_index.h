#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/names/name_list.h"
#include "os/file_system.h"

namespace renumbra {

// What a look-up makes of a name it does not find: perhaps one that another process has just
// made, so the directory is read once more; or a name expected to be missing (a file about to
// be created, a pattern), which costs nothing more.
// What a look-up does about a name that is not (or no longer) where the listing says:
// kLookAgain reads the directory again; kExpected does not (a name about to be made); with
// kOpenTells the listing alone decides, as the caller opens the name at once and learns from
// that whether it is still there.
enum class Missing { kLookAgain, kExpected, kOpenTells };

// Finds names without regard to letter case. Each directory is read once into a compact sorted
// list; the layer reports its own creations, removals and renames, which are kept beside it
// until they cancel out (a companion made, then renamed over its data file), so the index stays
// true without reading the directory again and its size does not grow with the run.
// Look-ups are const: reading a directory into the index, or reading it anew, changes no name it
// holds; only what the layer reports does. Helpers that make companions report them from their
// own threads, so each call holds the index's lock throughout, but for the usual look-up of a
// name about to be opened, which the listing as read answers on its own (listed_as_read).
class DirectoryIndex {
 public:
  // Reads the directories of `file_system`, and looks names up there.
  explicit DirectoryIndex(os::FileSystem& file_system) : file_system_(file_system) {}
  DirectoryIndex(const DirectoryIndex&) = delete;
  DirectoryIndex& operator=(const DirectoryIndex&) = delete;
  // A moved index keeps the nodes of its directories, and with them the one last used.
  DirectoryIndex(DirectoryIndex&& other) noexcept
      : file_system_(other.file_system_),
        reads_(other.reads_),
        directories_(std::move(other.directories_)),
        last_(std::exchange(other.last_, nullptr)),
        confirmed_(std::move(other.confirmed_)),
        removed_count_(other.removed_count_.load()) {}
  DirectoryIndex& operator=(DirectoryIndex&&) = delete;

  // The host spelling of `name` in `directory`: the name itself when an entry of that spelling
  // exists, else the first entry in byte order that differs from it only in letter case.
  std::optional<std::string> find(const std::string& directory, const std::string& name,
                                  Missing missing) const;

  void note_added(const std::string& directory, const std::string& name);
  void note_removed(const std::string& directory, const std::string& name);

  // Reads the directory anew and hands back its names as read, in the order of NameList; the
  // index then holds this reading, so the names looked up next need no other. Throws
  // SystemError. The names stay valid until the directory is read again.
  const NameList& read_again(const std::string& directory) const;
  // Hands each name of the directory to `visit` in the order of NameList, as the index knows
  // them: as read, less those removed and with those added since. Reads the directory when it
  // has not been read. Throws SystemError.
  void for_each_name(const std::string& directory,
                     const std::function<void(std::string_view)>& visit) const;
  // How many times a directory has been read so far, and whether `directory` was read after
  // the first `reads` of them.
  std::uint64_t reads() const { return reads_; }
  bool read_since(const std::string& directory, std::uint64_t reads) const;

 private:
  struct Listing {
    std::uint64_t number = 0;  // which reading of a directory this was
    NameList read;             // as the directory was read
    // Made since, not in `read`: the spellings of one name stand together, so that a look-up
    // goes straight to those of its own name.
    std::unordered_multiset<std::string, HashButForCase, EqualButForCase> added;
    std::set<std::string> removed;  // of `read`, gone since
  };
  Listing& read(const std::string& directory) const;
  const NameList& read_anew(const std::string& directory) const;
  // The directory's listing when it has been read; none otherwise.
  Listing* listing_if_read(const std::string& directory) const;
  // The spellings of `name` in the listing but for letter case, in byte order.
  static std::vector<std::string> spellings(const Listing& listing, const std::string& name);
  // True when an entry of this very spelling is in the directory now; a link is not followed.
  bool is_there(const std::string& directory, const std::string& spelling) const;

  static std::unordered_multiset<std::string, HashButForCase, EqualButForCase>::iterator find_added(
      Listing& listing, const std::string& name);
  static bool added(Listing& listing, const std::string& name);
  // Whether the listing, with the changes since, holds `name` in exactly this spelling.
  static bool holds_exactly(Listing& listing, const std::string& name);
  // True when the listing of `directory` holds `name` in this very spelling as it was read, and
  // no name read there has been noted removed since: then its open tells the rest. Holds the
  // listings shared, not the index's lock, so that helpers opening file after file do not take
  // turns at it.
  bool listed_as_read(const std::string& directory, const std::string& name) const;
  // Takes the spelling out of those made since: false when it is not among them.
  static bool erase_added(Listing& listing, const std::string& name);

  bool confirmed(const std::string& directory, const std::string& name) const;
  void confirm(const std::string& directory, const std::string& name) const;
  void forget(const std::string& directory, const std::string& name) const;

  os::FileSystem& file_system_;
  // Held by each public call; a visit of for_each_name may look names up again. A moved index
  // gets a lock of its own.
  mutable std::recursive_mutex mutex_;
  // Held shared by listed_as_read, and alone, beside mutex_, while a listing is added or
  // dropped: a listing as read does not change while it is in the index.
  mutable std::shared_mutex listings_;
  // What was read, and what was found since: the index's cache, which look-ups fill.
  mutable std::uint64_t reads_ = 0;
  mutable std::map<std::string, Listing> directories_;
  // The directory last used; its node stays where it is while it is in the map, however the
  // index is moved.
  mutable std::pair<const std::string, Listing>* last_ = nullptr;
  // The last names found in place or made by the layer (a data file and its companion): a
  // look-up of one again trusts that instead of asking the disk once more.
  static constexpr std::size_t kConfirmedNames = 2;
  mutable std::vector<std::pair<const std::string*, std::string>> confirmed_;  // directory, name
  // How many names as read are noted removed, in all listings: none, usually.
  mutable std::atomic<std::size_t> removed_count_{0};
};

// Joins a host directory and a name.
std::string join_host_path(const std::string& directory, const std::string& name);

}  // namespace renumbra
