#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace renumbra {

// What a look-up makes of a name it does not find: perhaps one that another process has just
// made, so the directory is read once more; or a name expected to be missing (a file about to
// be created, a pattern), which costs nothing more.
enum class Missing { kLookAgain, kExpected };

// Finds names without regard to letter case. Each directory is read once; the layer reports its
// own creations, removals and renames so the index stays true without reading it again.
class DirectoryIndex {
 public:
  // The host spelling of `name` in `directory`: the name itself when an entry of that spelling
  // exists, else the first entry in byte order that differs from it only in letter case.
  std::optional<std::string> find(const std::string& directory, const std::string& name,
                                  Missing missing);

  void note_added(const std::string& directory, const std::string& name);
  void note_removed(const std::string& directory, const std::string& name);

 private:
  using Spellings = std::map<std::string, std::set<std::string>>;
  Spellings& read(const std::string& directory);

  std::map<std::string, Spellings> directories_;
};

// Joins a host directory and a name.
std::string join_host_path(const std::string& directory, const std::string& name);

}  // namespace renumbra
