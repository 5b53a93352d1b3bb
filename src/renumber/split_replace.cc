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

// replace_all of a single character. Each step removes one occurrence and brings none (the
// replacement holds none), so one pass gives the same text. Every step changes the length by the
// same amount, so the longest text of any step is that after the first (a replacement shorter
// than two bytes) or the last.
Bytes replace_each(const Bytes& text, char search, const Bytes& replacement, ErrorAddress at) {
  char folded = fold_letter(search);
  Bytes out;
  out.reserve(text.size());
  std::size_t replaced = 0;
  for (char c : text) {
    if (fold_letter(c) != folded) {
      out += c;
      continue;
    }
    out += replacement;
    ++replaced;
  }
  if (replaced == 0) return out;
  std::size_t longest = replacement.size() > 1 ? out.size() : text.size() + replacement.size() - 1;
  if (longest > kMaxTextLength) throw Failure(kStringTooLong, at, "a text longer than 32767 bytes");
  return out;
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
  if (search.size() == 1) return replace_each(text, search[0], replacement, at);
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
