#include "host/console/display_width.h"

#include <algorithm>
#include <iterator>
#include <optional>

namespace renumbra {

namespace {

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x2329, 0x232A},   {0x2E80, 0x303E},   {0x3041, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},
    {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
    {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200D}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// Characters a terminal acts on instead of showing: controls, the line and paragraph
// separators, and the marks that reorder text written right to left.
constexpr Range kActedOn[] = {
    {0x0000, 0x001F}, {0x007F, 0x009F}, {0x061C, 0x061C},
    {0x200E, 0x200F}, {0x2028, 0x202E}, {0x2066, 0x2069},
};

template <std::size_t N>
bool in_ranges(const Range (&ranges)[N], char32_t c) {
  return std::any_of(std::begin(ranges), std::end(ranges),
                     [c](const Range& r) { return c >= r.first && c <= r.last; });
}

struct Decoded {
  char32_t character;
  std::size_t length;
};

// The length of the UTF-8 sequence a byte starts; 0 for a byte that starts none (a continuation
// byte, a lead byte of an overlong two-byte form, or one past U+10FFFF).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// The UTF-8 character that starts at `at`; nothing when the bytes there are not one (a stray
// continuation byte, a cut sequence, an overlong form, a surrogate, or past U+10FFFF).
std::optional<Decoded> decode_at(const Bytes& text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  std::size_t length = sequence_length(lead);
  if (length == 0 || at + length > text.size()) return std::nullopt;
  if (length == 1) return Decoded{lead, 1};
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (byte(at + i) & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, length};
}

bool is_plain(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7F;
}

std::string hex_escape(char c) {
  constexpr const char* kDigits = "0123456789ABCDEF";
  auto byte = static_cast<unsigned char>(c);
  return {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
}

}  // namespace

int display_width(char32_t character) {
  if (in_ranges(kZeroWidth, character)) return 0;
  if (in_ranges(kWide, character)) return 2;
  return 1;
}

void for_each_shown_piece(const Bytes& text, Notation notation,
                          const std::function<void(std::string_view, std::size_t)>& visit) {
  std::string_view all(text);
  std::size_t at = 0;
  while (at < text.size()) {
    // Printable ASCII, as names nearly always are, is one column a byte and shown as it is.
    if (is_plain(text[at])) {
      visit(all.substr(at++, 1), 1);
      continue;
    }
    std::optional<Decoded> decoded = decode_at(text, at);
    std::size_t length = decoded ? decoded->length : 1;
    if (decoded && !in_ranges(kActedOn, decoded->character)) {
      visit(all.substr(at, length), static_cast<std::size_t>(display_width(decoded->character)));
    } else if (notation == Notation::kQuestionMark) {
      visit("?", 1);
    } else {
      for (std::size_t i = at; i < at + length; ++i) {
        std::string escaped = hex_escape(text[i]);
        visit(escaped, escaped.size());
      }
    }
    at += length;
  }
}

Bytes shown_name(const Bytes& text, Notation notation) {
  Bytes shown;
  for_each_shown_piece(text, notation,
                       [&shown](std::string_view piece, std::size_t) { shown += piece; });
  return shown;
}

Bytes shown_name(const Bytes& text, Notation notation, std::size_t columns) {
  Bytes shown;
  std::size_t used = 0;
  bool full = false;
  for_each_shown_piece(text, notation, [&](std::string_view piece, std::size_t width) {
    full = full || used + width > columns;
    if (full) return;
    shown += piece;
    used += width;
  });
  shown.append(columns - used, ' ');
  return shown;
}

}  // namespace renumbra
