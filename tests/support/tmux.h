#pragma once

#include <functional>
#include <string>
#include <vector>

namespace renumbra::testing {

// A detached tmux session with its own server, running one shell command in a terminal of the
// given size. Waits are on what the screen shows, with a generous deadline for a stuck program.
class Tmux {
 public:
  static bool available();

  Tmux(int columns, int rows, const std::string& command);
  ~Tmux();

  // Keys by tmux's names (Enter, BSpace, Left, Escape, C-c, ...).
  void keys(const std::vector<std::string>& names);
  // Literal text.
  void type(const std::string& text);
  // Raw bytes, as hexadecimal pairs ("1b 4f 44").
  void bytes(const std::string& hex);

  std::vector<std::string> screen();
  // Row and column of the cursor, counted from 1.
  std::pair<int, int> cursor();
  // One of tmux's formats for the pane, such as "#{pane_tty}".
  std::string pane_format(const std::string& format);
  // Waits until the screen satisfies the condition; false when the deadline passes first.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& condition);
  // Waits until a row holds the text (blanks at its end do not count).
  bool wait_for_text(const std::string& text);

 private:
  std::string tmux(const std::string& arguments);
  std::string socket_;
};

// The rows of a screen, framed, for a failure message.
std::string framed(const std::vector<std::string>& rows);
// What a program in the terminal has shown so far, for a failure message: the screen, and its
// standard error where that went to `errors`, a file.
std::string seen_in(Tmux& terminal, const std::string& errors);

// True when the file exists, waiting for it as Tmux::wait_for does.
bool wait_for_file(const std::string& path);
// True when the condition holds, waiting for it as Tmux::wait_for does.
bool wait_until(const std::function<bool()>& condition);

}  // namespace renumbra::testing
