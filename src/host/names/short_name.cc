#include "host/names/short_name.h"

#include <array>

#include "base/bytes.h"

namespace renumbra {

namespace {

constexpr std::size_t kBaseWidth = 8;
constexpr std::size_t kExtensionWidth = 3;

// Letters, digits, the characters above 127 and the punctuation the system allows in a name.
constexpr std::array<bool, 256> kShortNameChars = [] {
  std::array<bool, 256> allowed{};
  for (int c = 0x80; c < 0x100; ++c) allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c) allowed[c] = allowed[c + 'a' - 'A'] = true;
  for (int c = '0'; c <= '9'; ++c) allowed[c] = true;
  for (char c : std::string_view("!#$%&'()-@^_`{}~")) allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}();

bool is_short_name_char(unsigned char c) { return kShortNameChars[c]; }

bool all_short_name_chars(std::string_view part) {
  for (unsigned char c : part) {
    if (!is_short_name_char(c)) return false;
  }
  return true;
}

// One field of the name, as the installation's system holds it in a file control block: padded
// with blanks, with a * standing for ? up to the field's end.
void fixed_field(std::string_view part, char* field, std::size_t width) {
  std::size_t filled = 0;
  for (char c : part) {
    if (filled == width) break;
    if (c == '*') {
      while (filled < width) field[filled++] = '?';
      break;
    }
    field[filled++] = fold_letter(c);
  }
  while (filled < width) field[filled++] = ' ';
}

// Base and extension in their fields, split at `dot`.
void fixed_fields(std::string_view text, std::size_t dot, char* fields) {
  fixed_field(text.substr(0, dot), fields, kBaseWidth);
  fixed_field(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1),
              fields + kBaseWidth, kExtensionWidth);
}

}  // namespace

bool is_valid_short_name(std::string_view name) {
  std::size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  if (base.empty() || base.size() > kBaseWidth || !all_short_name_chars(base)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view extension = name.substr(dot + 1);
  return !extension.empty() && extension.size() <= kExtensionWidth &&
         all_short_name_chars(extension);
}

NamePattern::NamePattern(std::string_view pattern) {
  fixed_fields(pattern, pattern.rfind('.'), wanted_);
}

bool NamePattern::matches(std::string_view name) const {
  char have[sizeof wanted_];
  fixed_fields(name, name.find('.'), have);
  for (std::size_t i = 0; i < sizeof wanted_; ++i) {
    if (wanted_[i] != '?' && wanted_[i] != have[i]) return false;
  }
  return true;
}

bool NamePattern::names(std::string_view name) const {
  return is_valid_short_name(name) && matches(name);
}

std::string short_base(const std::string& name) {
  return upper_case(name.substr(0, name.find('.')));
}

std::string short_extension(const std::string& name) {
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : upper_case(name.substr(dot + 1));
}

}  // namespace renumbra
