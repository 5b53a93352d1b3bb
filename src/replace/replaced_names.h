#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace renumbra {

// The names of the data files replaced, in the order they were replaced, each kept as what it
// adds to the one before: names in the order of a listing share most of their letters with
// their neighbours, so 100,000 of them take a few hundred kilobytes, where kept whole they took
// over a megabyte.
class ReplacedNames {
 public:
  // REQUIRES: no byte of `name` is NUL.
  void add(std::string_view name);
  std::vector<std::string> all() const;

 private:
  // For each name: how many bytes it shares with the one before at its start, then at its end
  // (one byte each), the bytes in between, and a NUL. Held in pieces, so that growing never
  // holds the names twice, as a string that grows does while it copies them.
  std::deque<char> coded_;
  std::string last_;
};

}  // namespace renumbra
