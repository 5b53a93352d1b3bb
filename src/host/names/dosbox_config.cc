/*
 * Works out which drive letters the [autoexec] section of a DOSBox configuration leaves mapped to
 * host directories. The file is read whole, then taken line by line, and each line's words go to
 * one MountReader. That reader applies the mount commands in file order, so a later one replaces
 * or removes what an earlier one set. Commands it cannot map become notes with the file name and
 * line number, while a file that is unreadable or too large raises SetupError.
 */
#include "host/names/dosbox_config.h"

#include <optional>
#include <sstream>

#include "base/bytes.h"
#include "base/failure.h"
#include "os/error_map.h"

namespace renumbra {

namespace {

constexpr std::size_t kMaxConfigSize = 1 << 20;

struct Word {
  std::string text;
  bool quoted = false;  // a quoted word is never an option
};

// A batch line's words: blanks separate them, double quotes hold blanks inside one.
std::vector<Word> split_words(const std::string& line) {
  std::vector<Word> words;
  // Empty between words. A pair of quotes with nothing inside still starts a word, so "" counts as
  // an empty operand instead of vanishing.
  std::optional<Word> word;
  bool in_quotes = false;
  for (char c : line) {
    if (c == '"') {
      if (!word) word.emplace();
      word->quoted = true;
      // Quotes may open in mid-word and are themselves dropped: /my" "dir becomes the one word /my
      // dir. An unclosed quote runs to the end of the line.
      in_quotes = !in_quotes;
    } else if (!in_quotes && (c == ' ' || c == '\t')) {
      if (word) words.push_back(*word);
      word.reset();
    } else {
      if (!word) word.emplace();
      word->text += c;
    }
  }
  if (word) words.push_back(*word);
  return words;
}

std::string lower_case(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return text;
}

std::string trimmed(const std::string& text) {
  // The carriage return is trimmed too, as getline leaves it on lines that end in CR LF.
  std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "c" or "c:" as the upper-case letter; nothing for anything else.
std::optional<char> drive_letter(const std::string& word) {
  if (word.empty() || word.size() > 2 || (word.size() == 2 && word[1] != ':')) return std::nullopt;
  char letter = fold_letter(word[0]);
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  return letter;
}

// Without a home directory a leading ~ stays as written, and the path is refused as relative.
std::string expand_home(const std::string& path, const std::string& home) {
  if (home.empty()) return path;
  if (path == "~") return home;
  // Only the ~ is cut, so with home /home/u the path ~/dos becomes /home/u/dos. A form such as
  // ~name/dos is left as written.
  if (path.rfind("~/", 0) == 0) return home + path.substr(1);
  return path;
}

bool is_option(const Word& word) {
  return !word.quoted && word.text.size() > 1 && word.text[0] == '-';
}

// The options of mount that take the next word as their value.
bool takes_value(const std::string& option) {
  // Without this list the value would pass for an operand: in "mount -t cdrom d /media" the word
  // cdrom would be taken for the drive.
  for (const char* name : {"-t", "-label", "-size", "-freesize", "-usecd"}) {
    if (option == name) return true;
  }
  return false;
}

// Carries the drives and notes from command to command. origin_ is set at the start of each
// command, before a note or drive can use it.
class MountReader {
 public:
  MountReader(const std::string& file_name, const std::string& home)
      : file_name_(file_name), home_(home) {}

  void read_command(const std::vector<Word>& words, int line_number) {
    origin_ = file_name_ + " line " + std::to_string(line_number);
    // Needs at least one word; the caller drops lines that have none. Other batch commands are
    // passed over silently.
    std::string command = lower_case(words[0].text);
    if (command == "imgmount") {
      leave_unmapped(words, "an image (imgmount)");
    } else if (command == "mount") {
      read_mount(words);
    }
  }

  // Moves the drives and notes out, so it is called once, after the last command.
  DosboxDrives result() { return std::move(result_); }

 private:
  void read_mount(const std::vector<Word>& words) {
    std::vector<std::string> operands;
    std::string type = "dir";
    bool unmount = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (!is_option(words[i])) {
        operands.push_back(words[i].text);
        continue;
      }
      std::string option = lower_case(words[i].text);
      if (option == "-u") unmount = true;
      // A value option that ends the line has no value to skip, so a final -t leaves the type at
      // "dir".
      if (takes_value(option) && i + 1 < words.size()) {
        if (option == "-t") type = lower_case(words[i + 1].text);
        ++i;
      }
    }
    if (operands.empty()) return;  // lists the drives; mounts nothing
    std::optional<char> letter = drive_letter(operands[0]);
    if (!letter) {
      note("mount " + operands[0] + ": not a drive letter, skipped");
      return;
    }
    // Decided before the directory is asked for, as "mount -u c" has only one operand.
    if (unmount) {
      result_.drives.erase(*letter);
      return;
    }
    if (operands.size() < 2) {
      note("mount " + operands[0] + " names no directory, skipped");
      return;
    }
    if (type != "dir") {
      // The letter no longer stands for a directory, so one mapped by an earlier mount must go as
      // well.
      result_.drives.erase(*letter);
      note(std::string(1, *letter) + ": is mounted as " + type + ", not a directory; skipped");
      return;
    }
    result_.drives[*letter] = MountedDrive{expand_home(operands[1], home_), origin_};
  }

  void leave_unmapped(const std::vector<Word>& words, const std::string& what) {
    std::optional<char> letter;
    // Option values are not skipped here, but one such as iso is no drive letter: "imgmount -t iso
    // d game.iso" still finds D.
    for (std::size_t i = 1; i < words.size() && !letter; ++i) {
      if (!is_option(words[i])) letter = drive_letter(words[i].text);
    }
    if (letter) result_.drives.erase(*letter);
    std::string drive = letter ? std::string(1, *letter) + ": is " : "a drive is ";
    note(drive + "mounted as " + what + ", not a directory; skipped");
  }

  void note(const std::string& text) { result_.notes.push_back(origin_ + ": " + text); }

  std::string file_name_;
  std::string home_;
  std::string origin_;
  DosboxDrives result_;
};

}  // namespace

DosboxDrives parse_dosbox_config(const std::string& text, const std::string& file_name,
                                 const std::string& home) {
  MountReader reader(file_name, home);
  std::istringstream lines(text);
  bool in_autoexec = false;
  int line_number = 0;
  for (std::string raw; std::getline(lines, raw);) {
    // Counts every line, including blank ones and those of other sections, so that notes give the
    // line's true place in the file.
    ++line_number;
    std::string line = trimmed(raw);
    if (!line.empty() && line.front() == '[') {
      std::size_t end = line.find(']');
      // Every heading decides anew, so any other section ends this one. Case and inner blanks do
      // not matter: [ AutoExec ] counts, but a heading without its closing bracket does not.
      in_autoexec =
          end != std::string::npos && lower_case(trimmed(line.substr(1, end - 1))) == "autoexec";
      continue;
    }
    if (!in_autoexec || line.empty() || line.front() == '#') continue;
    // A leading @ only keeps a batch command from being echoed, so "@mount c /dos" is read like
    // "mount c /dos".
    if (line.front() == '@') line = trimmed(line.substr(1));
    std::vector<Word> words = split_words(line);
    if (!words.empty()) reader.read_command(words, line_number);
  }
  return reader.result();
}

DosboxDrives read_dosbox_config(os::FileSystem& file_system, const std::string& path,
                                const std::string& home) {
  std::string text;
  try {
    os::Handle file = file_system.open(path, os::OpenMode{});
    char buffer[65536];
    for (std::size_t n;
         (n = file_system.read_some_at(file, buffer, sizeof buffer, text.size())) > 0;) {
      text.append(buffer, n);
      // Tested after each piece, so reading stops at most one buffer past the limit. A file of
      // exactly 1048576 bytes is still accepted.
      if (text.size() > kMaxConfigSize) {
        throw SetupError("RENUMBRA_DOSBOX_CONF names a file too large for a configuration: " +
                         path);
      }
    }
  } catch (const SystemError& error) {
    throw SetupError("RENUMBRA_DOSBOX_CONF names a file that cannot be read: " + path + " (" +
                     os::describe(error) + ")");
  }
  return parse_dosbox_config(text, path, home);
}

}  // namespace renumbra
