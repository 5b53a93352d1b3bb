#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/failure.h"
#include "host/console/keyboard.h"
#include "os/terminal.h"

namespace renumbra {

// The text screen of 25 rows of 80 columns with its cursor, and the keyboard. On a terminal the
// screen is drawn with VT100 sequences after the layer's own model of the 25x80 screen, so the
// wrapping and scrolling rules hold whatever the terminal's size; elsewhere, and on a terminal
// whose TERM is dumb, empty or unset, the output is a plain transcript with LF line ends. A
// keyboard that is a terminal is read in raw mode either way.
//
// A break request is acted on at the next output or while a reply is awaited: pending keys are
// discarded, a row begun is ended, what is held is written, and BreakRequest is raised. A stop
// request (the stop key) is acted on at the same points: the terminal is given back as it was, the
// program stops, and when it is continued the terminal is taken again and the cursor put back.
class Console {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;
  static constexpr std::size_t kMaxReply = 255;

  // `output_at` is the error address of a failed write to the console; `term` is the TERM
  // setting, or null when there is none.
  Console(os::ConsoleStream keyboard, os::ConsoleStream output, ErrorAddress output_at,
          const char* term);
  ~Console();

  void clear_screen();
  // At the cursor, on a row of its own when it would pass column 80 and fits one; shown as
  // shown_name shows it, with ? for what a terminal would act on.
  void print_text(const Bytes& text);
  void print_line_end();
  void print_number(long value);
  // The text in exactly `width` columns (at most 80), as shown_name shows it.
  void print_field(const Bytes& text, std::size_t width);
  void move_cursor(ErrorAddress at, int row, int column);
  // move_cursor to the row's first column, print_field and print_line_end in one write: a
  // line shown for every file costs one call. Where the output is no terminal, such rows are
  // held until some kilobytes have gathered or other output follows, as a pipe is written.
  void print_row(ErrorAddress at, int row, const Bytes& text, std::size_t width);
  // Writes the rows held back; a failure to write is raised as any write to the console.
  void write_held();
  // One typed line: bytes 32 to 126 echoed and kept, at most 255; Backspace and the Left arrow
  // remove the last, Escape the whole line; Enter ends it and is not kept.
  Bytes read_reply(ErrorAddress at);

  // From now on output goes out even when a break is waiting: the error line is always shown.
  void keep_output_through_break() { breaks_held_ = true; }

  int row() const { return row_; }
  // Columns count from 1; 81 means the row is full and the next character starts a new row.
  int column() const { return column_; }

 private:
  void check_break();
  void end_row_after_break();
  void stop_for_the_shell();
  void put_piece(std::string_view piece, std::size_t width);
  void new_row();
  void erase_last();
  void emit(const std::string& bytes);
  void flush();
  void emit_field(const Bytes& text, std::size_t width);
  void place_cursor(ErrorAddress at, int row, int column);

  os::ConsoleStream output_;
  ErrorAddress output_at_;
  bool terminal_output_ = false;
  bool screen_ = false;  // output is a terminal that is drawn on
  bool scroll_region_set_ = false;
  bool breaks_held_ = false;
  std::unique_ptr<os::RawKeyboard> raw_keyboard_;  // where the keyboard is a terminal
  Keyboard keyboard_;
  std::string pending_;
  int row_ = 1;
  int column_ = 1;
};

}  // namespace renumbra
