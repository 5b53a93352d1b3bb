/*
 * Writes and reads the text of a backup folder's manifest, without touching the disk. For writing,
 * small functions give the words of a line and ManifestChain adds a check computed from the check
 * before it. For reading, read_manifest computes the same chain again and hands each line that
 * passes to take_line, stopping at the first that fails. Writer and reader share the order of
 * words, so a change to one needs the same change to the other.
 */
#include "replace/backup_manifest.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "base/digest.h"

namespace renumbra {

namespace {

// Must stay equal to BackupFolder::kManifestMark, which backup_folder_name compares with the start
// of the file. Changing these constants makes manifests already on disk unreadable.
constexpr std::string_view kMark = "renumbra backup of the data directory ";
constexpr std::string_view kCheckMark = " #";
constexpr std::size_t kCheckLength = 16;
constexpr std::string_view kNumbers = "renumbering ";

// The line end between the two parts keeps them apart, so that no text can move from one to the
// other unnoticed. For the first line `last` is empty.
std::string check_of(std::string_view last, std::string_view text) {
  Digest digest;
  digest.add(last);
  digest.add("\n");
  digest.add(text);
  return digest.hex().substr(0, kCheckLength);
}

// The whole text must be a number that fits 16 bits: "300x" and "40000" give none.
std::optional<std::int16_t> number_in(std::string_view text) {
  std::int16_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "300 to 400".
std::optional<Renumbering> numbers_in(std::string_view text) {
  std::size_t to = text.find(" to ");
  if (to == std::string_view::npos) return std::nullopt;
  std::optional<std::int16_t> current = number_in(text.substr(0, to));
  // Skips the four characters of " to ": in "300 to 400" it is found at 3, and the second number
  // starts at 7.
  std::optional<std::int16_t> future = number_in(text.substr(to + 4));
  if (!current || !future) return std::nullopt;
  return Renumbering{*current, *future};
}

// The words of a line, between single blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  // Running up to and including the size gives an empty word after a blank at the end. Two blanks
  // in a row also give an empty word, so a badly spaced line fails the word counts below.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t blank = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, blank - at));
    at = blank + 1;
  }
  return words;
}

template <typename Number>
bool read_number(std::string_view text, Number& value, int base = 10) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return error == std::errc() && end == text.data() + text.size();
}

// A SHA-256 digest is 32 bytes, hence 64 hex digits; capitals are refused.
bool is_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// "seconds.nanoseconds", nine digits after the point.
bool read_time(std::string_view text, KeptRecord& kept) {
  std::size_t point = text.find('.');
  // The length matters because the digits are read as a plain number: "250000000" is a quarter of
  // a second, but "25" would be 25 nanoseconds.
  if (point == std::string_view::npos || text.size() - point - 1 != 9) return false;
  return read_number(text.substr(0, point), kept.modified_seconds) &&
         read_number(text.substr(point + 1), kept.modified_nanoseconds);
}

// Labels stand at the even places and values at the odd ones. The mode is read in base 8, so
// "0644" becomes 420.
std::optional<KeptRecord> kept_in(std::string_view text) {
  std::vector<std::string_view> w = words_of(text);
  if (w.size() != 12 || w[0] != "kept" || w[1].empty() || w[2] != "size" || w[4] != "mode" ||
      w[6] != "modified" || w[8] != "sha256" || w[10] != "made") {
    return std::nullopt;
  }
  KeptRecord kept;
  kept.name = w[1];
  kept.digest = w[9];
  kept.made = w[11];
  if (!read_number(w[3], kept.size) || !read_number(w[5], kept.mode, 8) || !read_time(w[7], kept) ||
      !is_digest(kept.digest) || !is_digest(kept.made)) {
    return std::nullopt;
  }
  return kept;
}

bool take_record_line(BackupRecord& record, std::string_view text) {
  if (std::optional<KeptRecord> kept = kept_in(text)) {
    // Copied first, because the move on the next line takes the name out of the record.
    std::string name = kept->name;
    record.kept[name] = std::move(*kept);
    return true;
  }
  std::vector<std::string_view> w = words_of(text);
  // Dropping a name that has no record is refused, which ends the reading there.
  if (w.size() == 2 && w[0] == "dropped") return record.kept.erase(std::string(w[1])) == 1;
  // Built from the records gathered so far: with two originals kept, "closed 1 original" does not
  // match.
  if (text == closed_line(record.kept.size())) {
    record.closed = true;
    return true;
  }
  return false;
}

// Takes one line that holds into the record; false for a line that has no place there.
bool take_line(BackupRecord& record, std::size_t index, std::string_view text) {
  // Nothing may follow the closing line, even with a correct check.
  if (record.closed) return false;
  if (index == 0) {
    if (!text.starts_with(kMark)) return false;
    record.data_directory = text.substr(kMark.size());
    return true;
  }
  if (index == 1) return text.starts_with("made ");
  if (index == 2) {
    if (!text.starts_with(kNumbers)) return false;
    record.numbers = numbers_in(text.substr(kNumbers.size()));
    return record.numbers.has_value();
  }
  return take_record_line(record, text);
}

}  // namespace

// Each call moves the chain on, so the lines must be put in the manifest in the order they were
// made, with none left out.
std::string ManifestChain::line(std::string_view text) {
  last_ = check_of(last_, text);
  std::string line(text);
  line += kCheckMark;
  line += last_;
  line += '\n';
  return line;
}

// Gives the three lines that take_line expects at index 0, 1 and 2, in that order.
std::string manifest_header(ManifestChain& chain, std::string_view data_directory,
                            std::string_view made, Renumbering numbers) {
  // One line after the other: each check covers the line before it.
  std::string header = chain.line(std::string(kMark) + manifest_text(data_directory));
  header += chain.line("made " + std::string(made) + " by renumbra");
  header += chain.line(std::string(kNumbers) + std::to_string(numbers.current) + " to " +
                       std::to_string(numbers.future));
  return header;
}

// The zeros in front matter for the nanoseconds: 5 is written as "000000005", as read_time insists
// on nine digits.
std::string kept_line(const KeptRecord& kept) {
  char mode[16];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(kept.mode));
  char nanoseconds[16];
  std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld", kept.modified_nanoseconds);
  return "kept " + kept.name + " size " + std::to_string(kept.size) + " mode " + mode +
         " modified " + std::to_string(kept.modified_seconds) + "." + nanoseconds + " sha256 " +
         kept.digest + " made " + kept.made;
}

std::string dropped_line(std::string_view name) { return "dropped " + std::string(name); }

// Also used by take_record_line to recognise the line, so writer and reader cannot differ in the
// wording.
std::string closed_line(std::size_t count) {
  return "closed " + std::to_string(count) + (count == 1 ? " original" : " originals");
}

BackupRecord read_manifest(std::string_view text) {
  BackupRecord record;
  std::string last;
  // The count of bytes that hold is also the reading position; it moves on only after a line has
  // passed both tests.
  for (std::size_t index = 0; record.holding < text.size(); ++index) {
    std::size_t end = text.find('\n', record.holding);
    // A last line without its line end was cut short and does not count.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(record.holding, end - record.holding);
    // Searches from the end, since the text may hold the same mark itself, as in a directory named
    // "C:\BBS #2".
    std::size_t mark = line.rfind(kCheckMark);
    if (mark == std::string_view::npos) break;
    std::string_view body = line.substr(0, mark);
    if (line.substr(mark + kCheckMark.size()) != check_of(last, body)) break;
    if (!take_line(record, index, body)) break;
    last = check_of(last, body);
    record.holding = end + 1;
  }
  if (!record.numbers) {
    // No record without its header: the lines before it hold nothing of use.
    std::string directory = std::move(record.data_directory);
    // Sets the bytes that hold back to 0, so any text at all then counts as torn.
    record = BackupRecord();
    record.data_directory = std::move(directory);
  }
  record.torn = record.holding < text.size();
  record.last_check = last;
  return record;
}

// A line end inside a name would split its manifest line in two. The cast keeps bytes from 0x80 up
// unchanged, which would be negative where char is signed and so be replaced.
std::string manifest_text(std::string_view name) {
  std::string text(name);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace renumbra
