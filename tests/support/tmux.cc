/*
 * Runs a command in a detached tmux session and lets a test type into it and read its screen. Each
 * Tmux object has a server on its own socket, and its methods build argument lines that tmux()
 * passes through the shell. The program draws in its own time, so after sending input a test polls
 * with one of the wait functions, which share one deadline and interval.
 */
#include "support/tmux.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <thread>

namespace renumbra::testing {

namespace {

constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);

// Wraps text as one shell word, closing and reopening the quotes around each single quote: it's
// becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 4096> buffer{};
  while (pipe && fgets(buffer.data(), buffer.size(), pipe.get())) out += buffer.data();
  return out;
}

}  // namespace

std::string framed(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "|" + row + "\n";
  return text;
}

std::string seen_in(Tmux& terminal, const std::string& errors) {
  std::string text = "screen:\n" + framed(terminal.screen());
  std::ifstream err(errors, std::ios::binary);
  if (err) text += "standard error:\n" + std::string(std::istreambuf_iterator<char>(err), {});
  return text;
}

bool Tmux::available() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

Tmux::Tmux(int columns, int rows, const std::string& command) {
  // The process id and the counter keep test processes running at once, and several terminals in
  // one test, on separate servers.
  static int count = 0;
  socket_ = "renumbra-test-" + std::to_string(getpid()) + "-" + std::to_string(count++);
  tmux("-f /dev/null new-session -d -s run -x " + std::to_string(columns) + " -y " +
       std::to_string(rows) + " " + quoted(command));
  // The status line would take a row from the program, so it is turned off before the window is
  // set to the full size.
  tmux("set-option -t run status off");
  tmux("resize-window -t run -x " + std::to_string(columns) + " -y " + std::to_string(rows));
}

Tmux::~Tmux() { tmux("kill-server"); }

std::string Tmux::tmux(const std::string& arguments) {
  // -u: the screen is read back as UTF-8 whatever the locale.
  return run("TERM=xterm tmux -u -L " + socket_ + " " + arguments + " 2>/dev/null");
}

void Tmux::keys(const std::vector<std::string>& names) {
  std::string line = "send-keys -t run";
  for (const std::string& name : names) line += " " + name;
  tmux(line);
}

// With -l tmux sends the characters as they are; a text such as Enter would otherwise be taken as
// a key name.
void Tmux::type(const std::string& text) { tmux("send-keys -t run -l " + quoted(text)); }

void Tmux::bytes(const std::string& hex) { tmux("send-keys -t run -H " + hex); }

std::vector<std::string> Tmux::screen() {
  std::istringstream text(tmux("capture-pane -p -t run"));
  std::vector<std::string> rows;
  for (std::string row; std::getline(text, row);) rows.push_back(row);
  return rows;
}

std::string Tmux::pane_format(const std::string& format) {
  std::string text = tmux("display-message -p -t run " + quoted(format));
  // For text with nothing but newlines, npos + 1 wraps to 0 and the result is empty.
  return text.substr(0, text.find_last_not_of('\n') + 1);
}

std::pair<int, int> Tmux::cursor() {
  std::string where = pane_format("#{cursor_y} #{cursor_x}");
  int y = 0, x = 0;
  std::sscanf(where.c_str(), "%d %d", &y, &x);
  // tmux counts from 0 and the result from 1, row first: "4 10" gives {5, 11}.
  return {y + 1, x + 1};
}

bool Tmux::wait_for(const std::function<bool(const std::vector<std::string>&)>& condition) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition(screen())) return true;
    std::this_thread::sleep_for(kPoll);
  }
  // One last look, for a change that came during the final sleep.
  return condition(screen());
}

bool Tmux::wait_for_text(const std::string& wanted) {
  // The screen is read without the blanks that end its rows.
  std::string text = wanted.substr(0, wanted.find_last_not_of(' ') + 1);
  return wait_for([&](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

bool wait_for_file(const std::string& path) {
  return wait_until([&] { return access(path.c_str(), F_OK) == 0; });
}

bool wait_until(const std::function<bool()>& condition) {
  auto until = std::chrono::steady_clock::now() + kDeadline;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(kPoll);
  }
  return condition();
}

}  // namespace renumbra::testing
