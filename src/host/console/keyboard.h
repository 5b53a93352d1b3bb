#pragma once

#include "os/terminal.h"

namespace renumbra {

// kStop: the stop key was pressed; it is reported between keys, never inside a sequence.
enum class KeyKind {
  kCharacter,
  kBackspace,
  kEscape,
  kEnter,
  kIgnored,
  kEndOfInput,
  kBreak,
  kStop
};

struct Key {
  KeyKind kind;
  char character = 0;
};

// Turns the bytes of the console's input into the keys of the reply editor. A terminal sends
// Backspace as 127 or 8 and the arrows as escape sequences; the Left arrow counts as Backspace,
// every other sequence is read whole and ignored, and an Escape with nothing after it within a
// short wait is the Escape key. A pipe's bytes go through the same rules.
class Keyboard {
 public:
  explicit Keyboard(os::ConsoleStream input) : input_(input) {}
  Key next_key();

 private:
  // The next byte, -1 at the end of input, -2 on a break request; -3 when `wait_ms` passes first
  // (a negative wait waits for ever); -4 on a stop request, only while waiting for ever.
  int next_byte(int wait_ms);
  Key after_escape();
  Key skip_control_sequence();

  os::ConsoleStream input_;
  int pushed_back_ = -1;
  bool ended_ = false;
  bool after_carriage_return_ = false;  // CR LF is one Enter
};

}  // namespace renumbra
