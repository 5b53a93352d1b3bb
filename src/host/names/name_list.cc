#include "host/names/name_list.h"

#include <algorithm>
#include <cstring>

#include "base/bytes.h"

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
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// FNV-1a of the name in capitals.
std::uint32_t folded_hash(std::string_view name) {
  std::uint32_t hash = 2166136261u;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(fold_letter(c));
    hash *= 16777619u;
  }
  return hash;
}

// The first eight bytes of the name in capitals, the first the highest, and zero where the name
// is shorter: as numbers, these order as compare_folded orders the names that differ within
// them (no name holds a zero byte).
std::uint64_t folded_prefix(std::string_view name) {
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    unsigned char byte = i < name.size() ? static_cast<unsigned char>(fold_letter(name[i])) : 0;
    prefix = prefix << 8 | byte;
  }
  return prefix;
}

// The top byte of a hash, kept beside its slot, which the low bits choose.
std::uint8_t fingerprint(std::uint32_t hash) { return static_cast<std::uint8_t>(hash >> 24); }

}  // namespace

int compare_but_for_case(std::string_view a, std::string_view b) {
  int folded = compare_folded(a, b);
  return folded != 0 ? folded : a.compare(b);
}

bool same_but_for_case(std::string_view a, std::string_view b) { return compare_folded(a, b) == 0; }

std::size_t HashButForCase::operator()(std::string_view name) const { return folded_hash(name); }

NameList NameList::of_directory(os::FileSystem& file_system, const std::string& directory) {
  NameList list;
  file_system.for_each_directory_name(directory,
                                      [&list](std::string_view name) { list.add(name); });
  list.sort();
  return list;
}

void NameList::add(std::string_view name) {
  if (used_ + name.size() + 1 > kBlockSize) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  at[0] = static_cast<char>(static_cast<unsigned char>(name.size()));
  std::memcpy(at + 1, name.data(), name.size());
  references_.push_back(static_cast<std::uint32_t>((blocks_.size() - 1) << 16 | used_));
  used_ += name.size() + 1;
}

std::string_view NameList::operator[](std::size_t i) const { return name_at(references_[i]); }

void NameList::sort() {
  // Each reference goes with its name's first eight bytes in capitals: most names are told apart
  // by those alone (names of a series often share their first four), and only names that share
  // them are compared byte by byte. Sixteen bytes a name while the sort lasts.
  struct Keyed {
    std::uint64_t prefix;
    std::uint32_t reference;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(references_.size());
  for (std::uint32_t reference : references_) {
    keyed.push_back({folded_prefix(name_at(reference)), reference});
  }
  std::sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return compare_but_for_case(name_at(a.reference), name_at(b.reference)) < 0;
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) references_[i] = keyed[i].reference;
  std::size_t slots = 2;
  while (slots < references_.size() + references_.size() / 4 + 1) slots *= 2;
  runs_.assign(slots, 0);
  fingerprints_.assign(slots, 0);
  for (std::size_t i = 0; i < references_.size(); ++i) {
    std::string_view name = (*this)[i];
    if (i > 0 && equal_at(i - 1, name)) continue;
    std::uint32_t hash = folded_hash(name);
    std::size_t slot = hash & (slots - 1);
    while (runs_[slot] != 0) slot = (slot + 1) & (slots - 1);
    runs_[slot] = static_cast<std::uint32_t>(i + 1);
    fingerprints_[slot] = fingerprint(hash);
  }
}

bool NameList::equal_at(std::size_t i, std::string_view name) const {
  return same_but_for_case((*this)[i], name);
}

std::optional<std::size_t> NameList::first_equal(std::string_view name) const {
  if (runs_.empty()) return std::nullopt;
  std::size_t mask = runs_.size() - 1;
  std::uint32_t hash = folded_hash(name);
  for (std::size_t slot = hash & mask; runs_[slot] != 0; slot = (slot + 1) & mask) {
    if (fingerprints_[slot] != fingerprint(hash)) continue;
    std::size_t first = runs_[slot] - 1;
    if (equal_at(first, name)) return first;
  }
  return std::nullopt;
}

std::pair<std::size_t, std::size_t> NameList::equal_but_for_case(std::string_view name) const {
  std::optional<std::size_t> first = first_equal(name);
  if (!first) return {0, 0};
  std::size_t last = *first + 1;
  while (last < size() && equal_at(last, name)) ++last;
  return {*first, last};
}

bool NameList::contains(std::string_view name) const {
  auto [first, last] = equal_but_for_case(name);
  for (std::size_t i = first; i < last; ++i) {
    if ((*this)[i] == name) return true;
  }
  return false;
}

}  // namespace renumbra
