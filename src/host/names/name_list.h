#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/file_system.h"

namespace renumbra {

// The names of one directory, held compactly: the bytes of all names in large blocks and one
// 32-bit reference per name, so that a directory of a hundred thousand files costs about 24
// bytes a name and no allocation per name. Once sorted, names that differ only in letter case
// stand together, and among them byte order decides; a table hashed on the name in capitals
// then leads to each such run of names in one step, however large the directory.
class NameList {
 public:
  // The names of the entries of `directory`, "." and ".." left out, sorted. Throws SystemError.
  static NameList of_directory(os::FileSystem& file_system, const std::string& directory);

  // REQUIRES: a name of at most 255 bytes.
  void add(std::string_view name);
  void sort();

  std::size_t size() const { return references_.size(); }
  std::string_view operator[](std::size_t i) const;
  // The positions [first, last) of the names equal to `name` but for letter case; an empty
  // range when there is none. REQUIRES: sorted.
  std::pair<std::size_t, std::size_t> equal_but_for_case(std::string_view name) const;
  // True when the list holds `name` in exactly that spelling. REQUIRES: sorted.
  bool contains(std::string_view name) const;

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;

  std::string_view name_at(std::uint32_t reference) const {
    const char* at = blocks_[reference >> 16].get() + (reference & 0xffff);
    return {at + 1, static_cast<unsigned char>(*at)};
  }

  // The position of the first name of the run equal to `name` but for letter case, if any.
  std::optional<std::size_t> first_equal(std::string_view name) const;
  bool equal_at(std::size_t i, std::string_view name) const;

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = kBlockSize;  // bytes used in the last block
  // block << 16 | offset; each name follows its length, in one byte, so a look-up measures none
  std::vector<std::uint32_t> references_;
  // Open addressing over the runs of names equal but for case: the position of a run's first
  // name plus one, 0 for a free slot; at least a quarter more slots than names, a power of two.
  std::vector<std::uint32_t> runs_;
  // Beside each slot, the top byte of its run's hash: a look-up reads a name only where that
  // byte matches, so a name that is not there (a file about to be made) is rarely read at all.
  std::vector<std::uint8_t> fingerprints_;
};

// Orders names without regard to letter case, then by their bytes: the order of NameList.
int compare_but_for_case(std::string_view a, std::string_view b);
// True when the names differ in letter case alone, if at all.
bool same_but_for_case(std::string_view a, std::string_view b);
// Hashes and compares names as their capitals, so that a hashed container keeps the spellings
// of one name together and finds them without the name being copied in capitals.
struct HashButForCase {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const;
};
struct EqualButForCase {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return same_but_for_case(a, b); }
};

}  // namespace renumbra
