/*
 * Checks short names and compares them with patterns by laying both out as 11 characters, 8 for
 * the base and 3 for the extension. matches_pattern cuts the name with short_base and
 * short_extension, pads both sides through fixed_field and compares them position by position. It
 * does not check that the name is valid; is_valid_short_name does that separately.
 */
#include "host/short_name.h"

#include <cstring>

#include "base/bytes.h"

namespace renumbra {

namespace {

constexpr std::size_t kBaseWidth = 8;
constexpr std::size_t kExtensionWidth = 3;

bool is_short_name_char(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of its string, so a zero byte has to be ruled out
  // first.
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

bool all_short_name_chars(const std::string& part) {
  for (unsigned char c : part) {
    if (!is_short_name_char(c)) return false;
  }
  return true;
}

// One field of the name, as the installation's system holds it in a file control block: padded with
// blanks, with a * standing for ? up to the field's end.
std::string fixed_field(const std::string& part, std::size_t width) {
  std::string field;
  for (char c : part) {
    if (field.size() == width) break;
    if (c == '*') {
      field.append(width - field.size(), '?');
      break;
    }
    field += fold_letter(c);
  }
  field.resize(width, ' ');
  return field;
}

}  // namespace

bool is_valid_short_name(const std::string& name) {
  std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  if (base.empty() || base.size() > kBaseWidth || !all_short_name_chars(base)) return false;
  if (dot == std::string::npos) return true;
  std::string extension = name.substr(dot + 1);
  // A second dot ends up in the extension, where it is not an allowed character: A.B.C is refused,
  // and so is a name that ends in its dot, for its empty extension.
  return !extension.empty() && extension.size() <= kExtensionWidth &&
         all_short_name_chars(extension);
}

bool matches_pattern(const std::string& pattern, const std::string& name) {
  std::size_t pattern_dot = pattern.rfind('.');
  std::string pattern_base = pattern.substr(0, pattern_dot);
  std::string pattern_extension =
      pattern_dot == std::string::npos ? std::string() : pattern.substr(pattern_dot + 1);
  std::string wanted =
      fixed_field(pattern_base, kBaseWidth) + fixed_field(pattern_extension, kExtensionWidth);
  std::string have = fixed_field(short_base(name), kBaseWidth) +
                     fixed_field(short_extension(name), kExtensionWidth);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (wanted[i] != '?' && wanted[i] != have[i]) return false;
  }
  return true;
}

std::string short_base(const std::string& name) {
  return upper_case(name.substr(0, name.find('.')));
}

std::string short_extension(const std::string& name) {
  std::size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : upper_case(name.substr(dot + 1));
}

}  // namespace renumbra
