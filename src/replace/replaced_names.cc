#include "replace/replaced_names.h"

#include <algorithm>
#include <cstddef>

namespace renumbra {

namespace {

// At most this many bytes are shared at either end, so that each count fits in one byte; the
// rest of a longer name is kept whole.
constexpr std::size_t kMostShared = 255;

std::size_t shared_start(std::string_view a, std::string_view b) {
  std::size_t most = std::min({a.size(), b.size(), kMostShared});
  std::size_t n = 0;
  while (n < most && a[n] == b[n]) ++n;
  return n;
}

std::size_t shared_end(std::string_view a, std::string_view b) {
  std::size_t most = std::min({a.size(), b.size(), kMostShared});
  std::size_t n = 0;
  while (n < most && a[a.size() - 1 - n] == b[b.size() - 1 - n]) ++n;
  return n;
}

}  // namespace

void ReplacedNames::add(std::string_view name) {
  std::size_t start = shared_start(name, last_);
  // The end is shared only beyond the start, so that the two never overlap in either name.
  std::size_t end = shared_end(name.substr(start), std::string_view(last_).substr(start));
  coded_.push_back(static_cast<char>(start));
  coded_.push_back(static_cast<char>(end));
  coded_.insert(coded_.end(), name.begin() + static_cast<std::ptrdiff_t>(start),
                name.end() - static_cast<std::ptrdiff_t>(end));
  coded_.push_back('\0');
  last_.assign(name);
}

std::vector<std::string> ReplacedNames::all() const {
  std::vector<std::string> names;
  std::string name;
  for (auto at = coded_.begin(); at != coded_.end();) {
    auto start = static_cast<unsigned char>(*at++);
    auto end = static_cast<unsigned char>(*at++);
    auto stop = std::find(at, coded_.end(), '\0');
    std::string next = name.substr(0, start);
    next.append(at, stop);
    next.append(name, name.size() - end, end);
    name = std::move(next);
    names.push_back(name);
    at = stop + 1;
  }
  return names;
}

}  // namespace renumbra
