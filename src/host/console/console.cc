#include "host/console/console.h"

#include <string_view>

#include "host/console/display_width.h"
#include "host/console/keyboard.h"
#include "os/break_key.h"
#include "os/error_map.h"

namespace renumbra {

namespace {

constexpr int kLastFlowRow = 24;  // text flows in rows 1 to 24; row 25 is reached only directly
constexpr std::size_t kHeldOutput = 4096;  // rows held for a pipe or a file, as stdio would

// The VT100 sequences the screen is drawn with.
constexpr const char* kSaveCursor =
    "\x1b"
    "7";
constexpr const char* kRestoreCursor =
    "\x1b"
    "8";
constexpr const char* kWholeScreenScrolls = "\x1b[r";
constexpr const char* kFlowRowsScroll = "\x1b[1;24r";  // rows 1 to 24 scroll, row 25 stays
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";
constexpr const char* kNewRow = "\r\n";
constexpr const char* kSequenceStart = "\x1b[";  // then row;column H moves the cursor

std::string cursor_to(int row, int column) {
  return kSequenceStart + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// A terminal that its TERM setting does not describe may not understand a cursor movement.
bool draws_screen(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

Console::Console(os::ConsoleStream keyboard, os::ConsoleStream output, ErrorAddress output_at,
                 const char* term)
    : output_(output),
      output_at_(output_at),
      terminal_output_(output.is_terminal()),
      screen_(terminal_output_ && draws_screen(term)),
      keyboard_(keyboard) {
  if (keyboard.is_terminal()) raw_keyboard_ = std::make_unique<os::RawKeyboard>(keyboard);
  if (raw_keyboard_ || screen_) handle_stop_key(StopKey::kNoted);
}

Console::~Console() {
  // Give the terminal its whole screen back, with the cursor where the run left it.
  if (scroll_region_set_)
    pending_ += std::string(kSaveCursor) + kWholeScreenScrolls + kRestoreCursor;
  try {
    flush();
  } catch (const Failure&) {
    // The terminal is gone; there is nobody to tell.
  }
  if (!raw_keyboard_ && !screen_) return;
  raw_keyboard_.reset();
  handle_stop_key(StopKey::kStopsAtOnce);
  // A stop asked for after the last output is still carried out, with the terminal given back.
  if (stop_requested()) stop_until_continued();
}

void Console::check_break() {
  if (stop_requested()) stop_for_the_shell();
  if (breaks_held_ || !break_requested()) return;
  if (raw_keyboard_) raw_keyboard_->discard_typed_keys();
  end_row_after_break();
  throw BreakRequest{};
}

// The shell's prompt after a break starts a row of its own, not after a half-typed reply.
void Console::end_row_after_break() {
  if (column_ > 1) new_row();
  try {
    flush();
  } catch (const Failure&) {
    // The console is gone; the run ends all the same.
  }
}

void Console::stop_for_the_shell() {
  if (scroll_region_set_) emit(std::string(kSaveCursor) + kWholeScreenScrolls + kRestoreCursor);
  // The shell's report of the stop starts a row of its own.
  if (terminal_output_ && column_ > 1) emit(screen_ ? kNewRow : "\n");
  flush();
  bool was_raw = raw_keyboard_ && raw_keyboard_->is_raw();
  if (raw_keyboard_) raw_keyboard_->give_back();
  stop_until_continued();
  if (was_raw) raw_keyboard_->enter_raw();
  // The shell has written on the screen meanwhile: the cursor goes back where the run left it.
  if (scroll_region_set_) emit(kFlowRowsScroll + cursor_to(row_, column_));
  flush();
}

void Console::emit(const std::string& bytes) { pending_ += bytes; }

void Console::flush() {
  if (pending_.empty()) return;
  std::string out;
  out.swap(pending_);
  try {
    output_.write_all(out);
  } catch (const SystemError& error) {
    throw Failure(
        kDeviceError, output_at_,
        std::string("the console cannot be written: ") + error.call + ": " + os::describe(error));
  }
}

void Console::clear_screen() {
  check_break();
  row_ = 1;
  column_ = 1;
  if (screen_) {
    if (!scroll_region_set_) emit(kFlowRowsScroll);
    scroll_region_set_ = true;
    emit(kClearScreen);
  }
  flush();
}

void Console::new_row() {
  if (row_ >= kLastFlowRow) {
    if (screen_) emit(row_ == kLastFlowRow ? kNewRow : cursor_to(kLastFlowRow, 1) + "\n");
    row_ = kLastFlowRow;
  } else {
    if (screen_) emit(kNewRow);
    ++row_;
  }
  if (!screen_) emit("\n");
  column_ = 1;
}

void Console::put_piece(std::string_view piece, std::size_t width) {
  // A wide character is never split between two rows; a combining mark stays with its letter.
  if (width > 0 && column_ + static_cast<int>(width) - 1 > kColumns) new_row();
  emit(std::string(piece));
  column_ += static_cast<int>(width);
}

void Console::print_text(const Bytes& text) {
  check_break();
  // A text may hold names from the disk: they are shown as shown_name shows them, so that a
  // terminal never acts on a byte of theirs and their characters stay whole.
  std::size_t columns = 0;
  for_each_shown_piece(text, Notation::kQuestionMark,
                       [&columns](std::string_view, std::size_t width) { columns += width; });
  if (column_ > 1 && column_ + static_cast<long>(columns) - 1 > kColumns) new_row();
  for_each_shown_piece(
      text, Notation::kQuestionMark,
      [this](std::string_view piece, std::size_t width) { put_piece(piece, width); });
  flush();
}

void Console::print_line_end() {
  check_break();
  new_row();
  flush();
}

void Console::print_number(long value) {
  print_text((value < 0 ? "-" : " ") + std::to_string(value < 0 ? -value : value) + " ");
}

void Console::print_field(const Bytes& text, std::size_t width) {
  check_break();
  emit_field(text, width);
  flush();
}

void Console::emit_field(const Bytes& text, std::size_t width) {
  auto columns = static_cast<int>(width);
  if (column_ > 1 && column_ + columns - 1 > kColumns) new_row();
  emit(shown_name(text, Notation::kQuestionMark, width));
  column_ += columns;
}

void Console::move_cursor(ErrorAddress at, int row, int column) {
  check_break();
  place_cursor(at, row, column);
  flush();
}

void Console::place_cursor(ErrorAddress at, int row, int column) {
  if (row < 1 || row > kRows || column < 1 || column > kColumns) {
    throw Failure(kArgumentNotAccepted, at,
                  "cursor position " + std::to_string(row) + "," + std::to_string(column) +
                      " is off the screen");
  }
  row_ = row;
  column_ = column;
  if (screen_) emit(cursor_to(row, column));
}

void Console::print_row(ErrorAddress at, int row, const Bytes& text, std::size_t width) {
  check_break();
  place_cursor(at, row, 1);
  emit_field(text, width);
  new_row();
  if (terminal_output_ || pending_.size() >= kHeldOutput) flush();
}

void Console::write_held() { flush(); }

void Console::erase_last() {
  if (column_ > 1) {
    --column_;
  } else if (row_ > 1) {
    --row_;
    column_ = kColumns;
  }
  if (screen_) {
    emit(cursor_to(row_, column_) + " " + cursor_to(row_, column_));
  } else {
    emit("\b \b");
  }
}

Bytes Console::read_reply(ErrorAddress at) {
  check_break();
  Bytes reply;
  for (;;) {
    Key key{KeyKind::kIgnored};
    try {
      key = keyboard_.next_key();
    } catch (const SystemError& error) {
      throw Failure(
          kDeviceError, at,
          std::string("the keyboard cannot be read: ") + error.call + ": " + os::describe(error));
    }
    switch (key.kind) {
      case KeyKind::kCharacter:
        if (reply.size() < kMaxReply) {
          reply += key.character;
          put_piece(std::string_view(&key.character, 1), 1);
        }
        break;
      case KeyKind::kBackspace:
        if (!reply.empty()) {
          reply.pop_back();
          erase_last();
        }
        break;
      case KeyKind::kEscape:
        while (!reply.empty()) {
          reply.pop_back();
          erase_last();
        }
        break;
      case KeyKind::kEnter:
        flush();
        return reply;
      case KeyKind::kIgnored:
        break;
      case KeyKind::kBreak:
      case KeyKind::kStop:
        check_break();
        break;
      case KeyKind::kEndOfInput:
        flush();
        end_row_after_break();
        throw BreakRequest{"the input ended before a reply was complete"};
    }
    flush();
  }
}

}  // namespace renumbra
