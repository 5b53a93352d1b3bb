#include "renumber/split_replace.h"

#include <optional>

namespace renumbra {

namespace {

// The 0-based index of the first occurrence.
std::optional<std::size_t> first_occurrence(const Bytes& text, const Bytes& search) {
  if (text.empty() || search.size() > text.size()) return std::nullopt;
  for (std::size_t p = 0; p + search.size() <= text.size(); ++p) {
    std::size_t i = 0;
    while (i < search.size() && fold_letter(text[p + i]) == fold_letter(search[i])) ++i;
    if (i == search.size()) return p;
  }
  return std::nullopt;
}

}  // namespace

Bytes text_before_match(const Bytes& text, const Bytes& search) {
  auto p = first_occurrence(text, search);
  return p ? text.substr(0, *p) : text;
}

Bytes text_after_match(const Bytes& text, const Bytes& search) {
  auto p = first_occurrence(text, search);
  return p ? text.substr(*p + search.size()) : text;
}

Bytes replace_all(const Bytes& text, const Bytes& search, const Bytes& replacement,
                  ErrorAddress at) {
  if (search.empty() || first_occurrence(replacement, search)) {
    throw Failure(kArgumentNotAccepted, at, "a replacement that would never end");
  }
  Bytes current = text;
  while (first_occurrence(current, search)) {
    Bytes before = text_before_match(current, search);
    Bytes after = text_after_match(current, search);
    if (before.size() + replacement.size() + after.size() > kMaxTextLength) {
      throw Failure(kStringTooLong, at, "a text longer than 32767 bytes");
    }
    current = before + replacement + after;
  }
  return current;
}

}  // namespace renumbra
