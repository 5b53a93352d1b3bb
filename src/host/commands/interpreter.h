#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/names/drives.h"
#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// The built-in command interpreter. It parses the command line itself and starts no program, so
// no name or path in a command line can change what the command does. It knows cd, a bare drive
// designator, dir and ren, and the redirections "> name" and "> nul". The file of "> name" is made
// anew before the command runs: what had the name before (a file, a link, a pipe) is removed as
// a name, never opened or followed, and a directory of that name is refused (75).
// Like the installation's own interpreter it reports what a command made of its arguments only in
// its output (its output goes to the redirection target, or else to standard error); unlike it, a
// failure of the host underneath is raised to the caller.
class Interpreter {
 public:
  // Works on `drives`, which lie on `file_system`.
  Interpreter(DriveTable& drives, os::FileSystem& file_system)
      : drives_(drives), file_system_(file_system) {}

  // What a listing looks up, a batch of names of `directory` at a time, and what lstat tells of
  // each (links not followed), handed over before the listing shows what it found, while it
  // holds the directory index: for a caller that checks the same files, which then need no
  // look-up of their own.
  using ListingWatch =
      std::function<void(const std::string& directory, const std::vector<std::string_view>& names,
                         const std::vector<os::EntryStatus>& found)>;
  // Raises when the command line is over 255 bytes, or when the host fails under the command.
  // A listing the command makes hands its look-ups to `watch`, where one is given.
  void run_command(ErrorAddress at, const Bytes& command_line, const ListingWatch& watch = {});

  // From now on the file of "> name" is kept in memory on the drive table instead of made on
  // the disk, which commands then only read (so a listing does not show it): for a dry run,
  // which leaves no trace and works where nothing may be written. A directory of that name is
  // refused all the same.
  void keep_outputs_in_memory() { outputs_in_memory_ = true; }

 private:
  // Where a command's output goes: a file it owns, standard error, the drive table's memory
  // (`kept`), or nowhere; what is written waits in `pending` until there is enough of it.
  struct Output {
    os::Handle to;
    std::optional<Location> kept;
    std::string pending;
  };
  void execute(ErrorAddress at, const std::string& command, const std::string& arguments,
               Output& output);
  std::string change_or_show_directory(ErrorAddress at, const std::string& arguments);
  std::string select_drive(char letter);
  void list_directory(ErrorAddress at, const std::string& pattern, Output& output);
  // A listing shows what a link leads to: the status of each link found becomes that of its
  // target (kMissing where it leads nowhere).
  void show_link_targets(const std::string& directory, const std::vector<std::string_view>& names,
                         std::vector<os::EntryStatus>& found);
  std::string rename(ErrorAddress at, const std::string& arguments);
  Output open_output(ErrorAddress at, const std::string& target, const std::string& line);
  // A new plain file at `path`; what had the name before (`taken`) is removed first.
  os::Handle make_anew(const std::string& path, bool taken);
  void write_out(Output& output, const std::string& text);
  // Writes what waits and closes the output file, or keeps it in memory.
  void finish(Output& output);

  DriveTable& drives_;
  os::FileSystem& file_system_;
  std::uint64_t reads_before_command_ = 0;  // the directories the index had read then
  const ListingWatch* watch_ = nullptr;     // that of the command under way
  bool outputs_in_memory_ = false;
};

}  // namespace renumbra
