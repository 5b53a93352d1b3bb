#include "host/commands/interpreter.h"

#include <array>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "host/console/display_width.h"
#include "host/names/name_list.h"
#include "host/names/short_name.h"
#include "os/error_map.h"
#include "os/host_paths.h"

namespace renumbra {

namespace {

constexpr std::size_t kMaxCommandLine = 255;
constexpr std::size_t kMaxFieldText = 255;
const char* const kLineEnd = "\r\n";
const char* const kBadCommand = "Bad command or file name";
const char* const kInvalidDrive = "Invalid drive specification";
const char* const kInvalidDirectory = "Invalid directory";
const char* const kRenameRefused = "Duplicate file name or file not found";
const char* const kNoFileFound = "File not found";

std::string trim(const std::string& text) {
  std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> result;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ') {
      if (!word.empty()) result.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return result;
}

bool is_drive_designator(const std::string& word) {
  char letter = fold_letter(word.empty() ? ' ' : word[0]);
  return word.size() == 2 && word[1] == ':' && letter >= 'A' && letter <= 'Z';
}

// Groups of three digits with commas, as the listing shows sizes.
std::string with_commas(unsigned long long value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string padded_left(const std::string& text, std::size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

std::string padded_right(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

// The value in at least two columns, as %02d (pad '0') or %2d (pad ' ') would write it.
void put_two_columns(std::string& text, int value, char pad) {
  std::string digits = std::to_string(value);
  if (digits.size() < 2) text += pad;
  text += digits;
}

// The date and time of an entry line, as 12-31-99  11:59p; put together piece by piece, as
// every entry of a large listing has one.
std::string stamp(std::time_t when) {
  // Copied at once: std::localtime hands back a buffer the whole process shares.
  std::tm local{};
  if (const std::tm* found = std::localtime(&when)) local = *found;
  int hour = local.tm_hour % 12 == 0 ? 12 : local.tm_hour % 12;
  std::string text;
  text.reserve(15);
  put_two_columns(text, local.tm_mon + 1, '0');
  text += '-';
  put_two_columns(text, local.tm_mday, '0');
  text += '-';
  put_two_columns(text, local.tm_year % 100, '0');
  text += "  ";
  put_two_columns(text, hour, ' ');
  text += ':';
  put_two_columns(text, local.tm_min, '0');
  text += local.tm_hour < 12 ? 'a' : 'p';
  return text;
}

// The stamps of the last few seconds asked for: the files of one directory were often written
// within a few seconds, by the run before and by the one before that, and in the order of their
// names those seconds take turns.
class Stamps {
 public:
  const std::string& of(std::time_t when) {
    for (const Known& known : known_) {
      if (!known.text.empty() && known.when == when) return known.text;
    }
    Known& oldest = known_[next_];
    next_ = (next_ + 1) % known_.size();
    oldest.when = when;
    oldest.text = stamp(when);
    return oldest.text;
  }

 private:
  struct Known {
    std::time_t when = 0;
    std::string text;
  };
  std::array<Known, 8> known_;
  std::size_t next_ = 0;
};

// The bytes a listing is written out in at a time.
constexpr std::size_t kOutputChunk = 64 * 1024;
// The names of a listing looked up together: enough to keep every processor busy, few enough
// that a directory of any size costs little memory.
constexpr std::size_t kNamesLookedUpTogether = 8192;

// One entry line: base name in columns 1-8, a blank, the extension in columns 10-12, then the
// size (or <DIR>), date and time.
std::string entry_line(std::string_view host_name, const os::EntryStatus& status, Stamps& stamps) {
  std::string name = os::installation_name(host_name);
  std::string line;
  line.reserve(48);
  line += padded_right(short_base(name), 8);
  line += ' ';
  line += padded_right(short_extension(name), 3);
  line += ' ';
  line +=
      status.kind == os::Kind::kDirectory ? "<DIR>    " : padded_left(with_commas(status.size), 9);
  line += ' ';
  line += stamps.of(static_cast<std::time_t>(status.modified_seconds));
  line += kLineEnd;
  return line;
}

// True when the name leads to an entry other than a directory; a link is not followed.
bool leads_to_non_directory(os::FileSystem& file_system, const std::string& path) {
  std::optional<os::Status> status = file_system.status_of(path, os::Links::kNotFollowed);
  return status && status->kind != os::Kind::kDirectory;
}

}  // namespace

void Interpreter::run_command(ErrorAddress at, const Bytes& command_line,
                              const ListingWatch& watch) {
  if (command_line.size() > kMaxCommandLine) {
    throw Failure(kArgumentNotAccepted, at, "command line longer than 255 bytes");
  }
  Bytes line = host_visible(command_line);
  std::size_t redirect = line.find('>');
  std::string target = redirect == std::string::npos ? "" : trim(line.substr(redirect + 1));
  std::string command_text = trim(line.substr(0, redirect));
  std::size_t blank = command_text.find(' ');
  std::string command = upper_case(command_text.substr(0, blank));
  std::string arguments = blank == std::string::npos ? "" : trim(command_text.substr(blank));
  // The interpreter itself says what a command made of its arguments, in its output. A failure
  // of the host under it (a directory that cannot be read, an output file that cannot be
  // created or written whole) is raised: a listing cut short must never pass for a complete one.
  try {
    if (redirect != std::string::npos && target.empty()) {
      Output console = open_output(at, "", line);
      write_out(console, std::string("Syntax error") + kLineEnd);
      finish(console);
      return;
    }
    // The output file is made anew before the command runs, as the installation's own
    // interpreter empties it first.
    reads_before_command_ = drives_.index().reads();
    Output output = open_output(at, target, line);
    struct Watching {
      const ListingWatch*& watch;
      ~Watching() { watch = nullptr; }
    } watching{watch_};
    if (watch) watch_ = &watch;
    execute(at, command, arguments, output);
    finish(output);
  } catch (const SystemError& error) {
    raise_system_failure(at, error, "in the command \"" + line + "\"");
  }
}

void Interpreter::execute(ErrorAddress at, const std::string& command, const std::string& arguments,
                          Output& output) {
  if (command == "CD" || command == "CHDIR") {
    write_out(output, change_or_show_directory(at, arguments));
  } else if (is_drive_designator(command) && arguments.empty()) {
    write_out(output, select_drive(command[0]));
  } else if (command == "DIR") {
    list_directory(at, arguments.empty() ? "*.*" : arguments, output);
  } else if (command == "REN" || command == "RENAME") {
    write_out(output, rename(at, arguments));
  } else {
    write_out(output, std::string(kBadCommand) + kLineEnd);
  }
}

std::string Interpreter::change_or_show_directory(ErrorAddress at, const std::string& arguments) {
  if (is_drive_designator(arguments) || arguments.empty()) {
    char letter = arguments.empty() ? drives_.current_drive() : arguments[0];
    if (!drives_.is_mapped(letter)) return std::string(kInvalidDrive) + kLineEnd;
    std::string path = drives_.current_directory_text(letter);
    // The reader of this line takes one text field: a comma would end it early, so such a path
    // is quoted. A path that no field can carry whole is not written at all, so that nobody
    // goes on with the wrong directory.
    bool has_comma = path.find(',') != std::string::npos;
    bool has_quote = path.find('"') != std::string::npos;
    if (path.size() > kMaxFieldText || path.find_first_of("\r\n") != std::string::npos ||
        (has_comma && has_quote)) {
      std::string note = "renumbra: the current directory cannot be written as a path: " +
                         shown_name(path, Notation::kHexEscape) + "\n";
      os::Handle error_output = file_system_.standard_error();
      file_system_.write_all(error_output, note.data(), note.size());
      return "";
    }
    return (has_comma ? "\"" + path + "\"" : path) + kLineEnd;
  }
  try {
    drives_.change_directory(at, arguments);
  } catch (const Failure&) {
    return std::string(kInvalidDirectory) + kLineEnd;
  }
  return "";
}

std::string Interpreter::select_drive(char letter) {
  if (!drives_.is_mapped(letter)) return std::string(kInvalidDrive) + kLineEnd;
  drives_.select_drive(letter);
  return "";
}

void Interpreter::show_link_targets(const std::string& directory,
                                    const std::vector<std::string_view>& names,
                                    std::vector<os::EntryStatus>& found) {
  std::vector<std::string_view> links;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (found[i].kind == os::Kind::kLink) links.push_back(names[i]);
  }
  if (links.empty()) return;
  std::vector<os::EntryStatus> targets =
      file_system_.statuses_in(directory, links, os::Links::kFollowed);
  std::size_t next = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (found[i].kind == os::Kind::kLink) found[i] = targets[next++];
  }
}

void Interpreter::list_directory(ErrorAddress at, const std::string& pattern, Output& output) {
  Location where;
  try {
    where = drives_.locate(at, pattern, Missing::kExpected);
  } catch (const Failure&) {
    return write_out(output, std::string(kNoFileFound) + kLineEnd);
  }
  std::string name_pattern =
      where.leaf.empty() ? "*.*" : pattern.substr(pattern.find_last_of("\\/:") + 1);
  where.leaf.clear();
  std::string host_directory = drives_.host_directory(where);
  write_out(output, std::string(" Volume in drive ") + where.drive + " has no label" + kLineEnd +
                        " Directory of " + drives_.shown_path(where) + kLineEnd + kLineEnd);
  // In the order of the names as shown (upper case), which the name list keeps; the entries
  // are written out as they are found, so a large directory is never held as lines. The
  // directory is read through the index, unless the index has just read it for this command
  // (to find the output file there).
  const DirectoryIndex& index = drives_.index();
  if (!index.read_since(host_directory, reads_before_command_)) index.read_again(host_directory);
  unsigned long long total = 0;
  std::size_t files = 0;
  std::size_t shown = 0;
  Stamps stamps;
  // A valid short name matching the pattern is listed when it is a plain file or a directory;
  // pipes, sockets and devices stay hidden.
  std::vector<std::string_view> names;
  auto list_names = [&] {
    std::vector<os::EntryStatus> found =
        file_system_.statuses_in(host_directory, names, os::Links::kNotFollowed);
    if (watch_ && !names.empty()) (*watch_)(host_directory, names, found);
    show_link_targets(host_directory, names, found);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const os::EntryStatus& status = found[i];
      if (status.kind != os::Kind::kFile && status.kind != os::Kind::kDirectory) continue;
      write_out(output, entry_line(names[i], status, stamps));
      ++shown;
      if (status.kind == os::Kind::kFile) {
        total += status.size;
        ++files;
      }
    }
    names.clear();
  };
  NamePattern named(name_pattern);
  index.for_each_name(host_directory, [&](std::string_view name) {
    if (!named.names(name)) return;
    names.push_back(name);
    if (names.size() == kNamesLookedUpTogether) list_names();
  });
  list_names();
  if (shown == 0) return write_out(output, std::string(kNoFileFound) + kLineEnd);
  unsigned long long free_bytes = 0;
  try {
    if (std::optional<os::FreeSpace> space = file_system_.free_space(host_directory)) {
      free_bytes = space->available;
    }
  } catch (const SystemError&) {
    // The free space only informs: a file system that cannot tell it shows none.
  }
  // The summary comes last, so the listing never ends in an entry line.
  write_out(output, padded_left(std::to_string(files), 9) + " file(s) " +
                        padded_left(with_commas(total), 14) + " bytes" + kLineEnd +
                        padded_left(with_commas(free_bytes), 24) + " bytes free" + kLineEnd);
}

std::string Interpreter::rename(ErrorAddress at, const std::string& arguments) {
  std::vector<std::string> names = words(arguments);
  if (names.size() != 2 || names[1].find_first_of("\\/:") != std::string::npos) {
    return std::string("Invalid number of parameters") + kLineEnd;
  }
  try {
    Location from = drives_.locate(at, names[0]);
    if (!from.exists || from.leaf.empty() ||
        !leads_to_non_directory(file_system_, drives_.host_path(from))) {
      return std::string(kRenameRefused) + kLineEnd;
    }
    if (drives_.index().find(drives_.host_directory(from), names[1], Missing::kLookAgain)) {
      return std::string(kRenameRefused) + kLineEnd;
    }
    Location to = from;
    to.leaf = names[1];
    file_system_.rename(drives_.host_path(from), drives_.host_path(to));
    drives_.note_removed(from);
    drives_.note_added(to);
  } catch (const Failure&) {
    return std::string(kRenameRefused) + kLineEnd;
  }
  return "";
}

Interpreter::Output Interpreter::open_output(ErrorAddress at, const std::string& target,
                                             const std::string& line) {
  Output output;
  if (target.empty()) {
    output.to = file_system_.standard_error();
    return output;
  }
  if (upper_case(target) == "NUL" || upper_case(target) == "NUL:") return output;
  Location where = drives_.locate(at, target, Missing::kExpected);
  if (where.leaf.empty()) {
    throw Failure(kAccessRefused, at, "access refused: a directory as the output of a command");
  }
  std::string path = drives_.host_path(where);
  std::optional<os::Status> old = file_system_.status_of(path, os::Links::kNotFollowed);
  if (old && old->kind == os::Kind::kDirectory) {
    throw Failure(kAccessRefused, at,
                  "access refused: in the command \"" + line + "\": " + drives_.shown_path(where) +
                      " is a directory; remove or rename it and run again");
  }
  if (outputs_in_memory_) {
    output.kept = std::move(where);
    return output;
  }
  output.to = make_anew(path, old.has_value());
  if (!where.exists) drives_.note_added(where);
  return output;
}

os::Handle Interpreter::make_anew(const std::string& path, bool taken) {
  // Only the name goes: a link, a pipe or a device of that name is never opened, and the file
  // a link leads to or shares is left as it is.
  if (taken) file_system_.remove(path);
  os::OpenMode fresh;
  fresh.access = os::OpenMode::Access::kWrite;
  fresh.create = os::OpenMode::Create::kOnlyNew;
  fresh.follows_links = false;
  return file_system_.open(path, fresh);
}

void Interpreter::write_out(Output& output, const std::string& text) {
  if (!output.to.is_open() && !output.kept) return;
  output.pending += text;
  if (output.to.is_open() && output.pending.size() >= kOutputChunk) {
    file_system_.write_all(output.to, output.pending.data(), output.pending.size());
    output.pending.clear();
  }
}

void Interpreter::finish(Output& output) {
  if (output.kept) {
    drives_.keep_in_memory(*output.kept, std::move(output.pending));
  } else if (output.to.is_open()) {
    file_system_.write_all(output.to, output.pending.data(), output.pending.size());
  }
  output.pending.clear();
  output.to.close();
}

}  // namespace renumbra
