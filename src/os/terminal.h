#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace renumbra::os {

// What a wait for one byte of the console's input ended with.
struct InputByte {
  enum class Kind { kByte, kEnd, kTimeUp, kInterrupted };
  Kind kind;
  char byte = 0;  // with kByte
};

// One end of the console, the keyboard or the screen: a terminal, a pipe or a file. Not owned:
// whoever opened it closes it.
class ConsoleStream {
 public:
  // `descriptor`: the system's number of the open stream (a descriptor, or a handle's value).
  explicit ConsoleStream(std::intptr_t descriptor) : descriptor_(descriptor) {}
  // The process's own keyboard, screen and standard error, as it was started with them.
  static ConsoleStream standard_input();
  static ConsoleStream standard_output();
  static ConsoleStream standard_error();

  bool is_terminal() const;
  // Writes every byte; throws SystemError.
  void write_all(std::string_view bytes) const;
  // Waits at most `wait` for a byte and reads it. kInterrupted: a signal came first, so a
  // request it noted can be looked at. Throws SystemError.
  InputByte read_byte(std::chrono::milliseconds wait) const;

 private:
  friend class RawKeyboard;
  std::intptr_t descriptor_;
};

// The kind of terminal the screen is, as TERM names it; null when TERM is unset. A Windows
// console, which reads the screen's sequences without it, is a "vt100" when TERM is unset.
const char* terminal_type();

// A keyboard that is a terminal, in raw mode while this lives: no line editing, no echo, CR
// kept as CR, no flow control; the break key still signals. A terminal whose mode cannot be
// read is left as it is.
class RawKeyboard {
 public:
  // Needs: `keyboard.is_terminal()`.
  explicit RawKeyboard(ConsoleStream keyboard);
  RawKeyboard(const RawKeyboard&) = delete;
  RawKeyboard& operator=(const RawKeyboard&) = delete;
  // Gives the terminal back.
  ~RawKeyboard();

  bool is_raw() const { return raw_; }
  // Raw mode again after give_back(); nothing where the mode could not be read.
  void enter_raw();
  // The terminal's mode as it was found, for the shell while the program is stopped.
  void give_back();
  // Throws away the keys typed and not read yet.
  void discard_typed_keys() const;

 private:
  struct Modes;  // the mode found and the raw one
  ConsoleStream keyboard_;
  std::unique_ptr<Modes> modes_;
  bool raw_ = false;
};

}  // namespace renumbra::os
