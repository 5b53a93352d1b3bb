#pragma once

#include <memory>
#include <string>

#include "host/binary_access.h"
#include "host/bytes.h"
#include "host/failure.h"

namespace renumbra {

// Everything the program takes from its host: the built-in command interpreter, files by number
// on the drive table, and the console. Every operation either completes or raises Failure with
// the given error address; the console raises BreakRequest when the operator asked to stop.
class Host {
 public:
  // Reads the drive settings and takes the process's working directory as the current one.
  // Raises SetupError (host/drives.h) for an unusable setting.
  static std::unique_ptr<Host> create(int in_fd, int out_fd, ErrorAddress console_output_at);
  ~Host();

  // Command interpreter: cd, a drive designator, dir and ren, with "> name" or "> nul".
  void run_command(ErrorAddress at, const Bytes& command_line);

  // Files by number.
  void open_input(ErrorAddress at, int number, const Bytes& name);
  void open_binary(ErrorAddress at, int number, const Bytes& name, BinaryAccess access);
  Bytes read_bytes(ErrorAddress at, int number, std::size_t count);
  // The same read into a buffer the caller keeps, so that a loop over records allocates nothing.
  void read_bytes_into(ErrorAddress at, int number, std::size_t count, Bytes& into);
  void write_bytes(ErrorAddress at, int number, const Bytes& bytes);
  Bytes read_line(ErrorAddress at, int number);
  Bytes read_field(ErrorAddress at, int number);
  bool at_end(ErrorAddress at, int number);
  void close_file(ErrorAddress at, int number);
  void close_all_files() noexcept;
  void take_attributes(ErrorAddress at, int to_number, int from_number);

  // Names and directories.
  void delete_files(ErrorAddress at, const Bytes& name);
  void change_directory(ErrorAddress at, const Bytes& path);
  bool entry_exists(ErrorAddress at, const Bytes& name);
  // Puts `replacement` in the place of `original`: the replacement is synced, then renamed over
  // the original in one atomic step, so the original exists whole, old or new, at every moment;
  // its spelling on disk stays. Replacements are made in groups: they are certain to be done
  // when sync_replaced_directories returns. REQUIRES: both in the same directory, the
  // replacement written and closed.
  void replace_file(ErrorAddress at, const Bytes& replacement, const Bytes& original);
  // Completes every waiting replacement, then syncs each directory in which one was made.
  void sync_replaced_directories(ErrorAddress at);
  // Takes the advisory lock on the current directory for the rest of the run; raises 75 when
  // another run holds it.
  void lock_current_directory(ErrorAddress at);
  // Raises 58 when two entries of the current directory that match the pattern have names
  // that differ only in letter case: to the host's programs they are one name.
  void refuse_case_twins(ErrorAddress at, const Bytes& pattern);

  // Console.
  void clear_screen();
  void print_text(const Bytes& text);
  void print_line_end();
  void print_number(long value);
  void print_field(const Bytes& text, std::size_t width);
  void move_cursor(ErrorAddress at, int row, int column);
  Bytes read_reply(ErrorAddress at);
  void keep_output_through_break();

  // For explanations and tests: the current drive and directory, as cd shows it.
  std::string current_directory_text() const;

 private:
  struct Parts;
  explicit Host(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace renumbra
