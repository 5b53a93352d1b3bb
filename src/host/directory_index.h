#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace renumbra {

// Finds names without regard to letter case. Each directory is read once; the layer reports its
// own creations, removals and renames so the index stays true without reading it again.
class DirectoryIndex {
 public:
  // The host spelling of `name` in `directory`: the name itself when an entry of that spelling
  // exists, else the first entry in byte order that differs from it only in letter case. With
  // `recheck_missing`, a name the index lacks is looked for once more in the directory as it
  // is now, in case another process made it.
  std::optional<std::string> find(const std::string& directory, const std::string& name,
                                  bool recheck_missing);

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
