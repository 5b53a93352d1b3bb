/*
 * Holds many file names compactly and finds them with or without regard to letter case. Names are
 * packed into blocks and reached through 32-bit references, and sorting moves only the references.
 * The look-ups are binary searches, so sort() must follow the last add() before them.
 */
#include "host/name_list.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"
#include "host/posix/posix_io.h"

namespace renumbra {

namespace {

int compare_folded(std::string_view a, std::string_view b) {
  std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] == b[i]) continue;  // the common case, in names spelled alike
    unsigned char x = static_cast<unsigned char>(fold_letter(a[i]));
    unsigned char y = static_cast<unsigned char>(fold_letter(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // With one a prefix of the other, the shorter comes first: "ab" stands before "ABC".
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int compare_but_for_case(std::string_view a, std::string_view b) {
  int folded = compare_folded(a, b);
  // The exact bytes only break ties, so spellings of one name stand side by side, as the range
  // search needs.
  return folded != 0 ? folded : a.compare(b);
}

NameList NameList::of_directory(const std::string& directory) {
  NameList list;
  posix::for_each_directory_name(directory, [&list](std::string_view name) { list.add(name); });
  list.sort();
  return list;
}

void NameList::add(std::string_view name) {
  if (used_ + name.size() + 1 > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  // The length goes into one byte, so a name may have at most 255 bytes.
  at[0] = static_cast<char>(static_cast<unsigned char>(name.size()));
  std::memcpy(at + 1, name.data(), name.size());
  // The block's index fills the upper 16 bits and the offset in it the lower 16: offset 100 in the
  // third block gives 2 * 65536 + 100 = 131172.
  references_.push_back(static_cast<std::uint32_t>((blocks_.size() - 1) << 16 | used_));
  used_ += name.size() + 1;
}

std::string_view NameList::operator[](std::size_t i) const { return name_at(references_[i]); }

void NameList::sort() {
  std::sort(references_.begin(), references_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return compare_but_for_case(name_at(a), name_at(b)) < 0;
  });
}

// Returns a half-open range of positions: for "Readme" in A.TXT, README, readme, Z it is {1, 3}.
// With no match both ends are equal.
std::pair<std::size_t, std::size_t> NameList::equal_but_for_case(std::string_view name) const {
  auto first = std::partition_point(references_.begin(), references_.end(), [&](std::uint32_t r) {
    return compare_folded(name_at(r), name) < 0;
  });
  auto last = std::partition_point(first, references_.end(), [&](std::uint32_t r) {
    return compare_folded(name_at(r), name) == 0;
  });
  return {static_cast<std::size_t>(first - references_.begin()),
          static_cast<std::size_t>(last - references_.begin())};
}

bool NameList::contains(std::string_view name) const {
  auto [first, last] = equal_but_for_case(name);
  for (std::size_t i = first; i < last; ++i) {
    if ((*this)[i] == name) return true;
  }
  return false;
}

}  // namespace renumbra
