#pragma once

#include <string>
#include <vector>

#include "base/bytes.h"

namespace renumbra::testing {

// A fresh directory under TMPDIR, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void write_file(const std::string& path, const Bytes& bytes);
Bytes read_file(const std::string& path);
bool exists(const std::string& path);
void make_directory(const std::string& path);
// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& directory);

}  // namespace renumbra::testing
