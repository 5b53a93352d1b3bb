#pragma once

#include <span>
#include <string>
#include <vector>

namespace renumbra {

// The program's only text type: a counted run of bytes of any value, NUL included.
using Bytes = std::string;

// Bytes held elsewhere (a record within a read buffer), looked at and changed in place.
using ByteView = std::span<char>;
using ConstByteView = std::span<const char>;

// The longest byte string the program may build.
inline constexpr std::size_t kMaxTextLength = 32767;

// Letter case is folded for a to z only; every other byte stands for itself.
inline char fold_letter(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

inline Bytes upper_case(Bytes text) {
  for (char& c : text) c = fold_letter(c);
  return text;
}

// The names one after the other, as an explanation lists them: "A.DAT, B.DAT".
inline Bytes listed_names(const std::vector<Bytes>& names) {
  Bytes text;
  for (const Bytes& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace renumbra
