#pragma once

#include <string>
#include <string_view>

namespace renumbra {

// True when `name` is a name the installation's disk operating system allows as a short name: a
// base of 1 to 8 and an extension of 0 to 3 allowed characters, one dot at most, none leading or
// trailing.
bool is_valid_short_name(std::string_view name);

// A pattern of short names, which may hold ? and * in base and extension, laid out once for the
// many names held against it.
class NamePattern {
 public:
  explicit NamePattern(std::string_view pattern);
  // True for a directory entry that the pattern names: a valid short name that matches it, as a
  // listing, a deletion and the checks of the data files take them.
  bool names(std::string_view name) const;
  // True when the short name matches the pattern; letter case is ignored. A pattern without a
  // dot matches names without an extension.
  bool matches(std::string_view name) const;

 private:
  char wanted_[8 + 3];  // base and extension, padded with blanks; ? matches any character
};

// The base name and the extension of a short name, upper-cased, without the dot.
std::string short_base(const std::string& name);
std::string short_extension(const std::string& name);

}  // namespace renumbra
