/*
 * Runs the console on POSIX descriptors. Input is polled first, so that a read starts only when it
 * need not wait. RawKeyboard keeps the mode it found beside the raw one, and raw_ tells whether
 * there is a mode to give back.
 */
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "os/posix_io.h"
#include "os/terminal.h"

namespace renumbra::os {

namespace {

// The stream's number is a descriptor here.
int fd(std::intptr_t descriptor) { return static_cast<int>(descriptor); }

}  // namespace

ConsoleStream ConsoleStream::standard_input() { return ConsoleStream(STDIN_FILENO); }

ConsoleStream ConsoleStream::standard_output() { return ConsoleStream(STDOUT_FILENO); }

ConsoleStream ConsoleStream::standard_error() { return ConsoleStream(STDERR_FILENO); }

bool ConsoleStream::is_terminal() const { return isatty(fd(descriptor_)) == 1; }

void ConsoleStream::write_all(std::string_view bytes) const {
  posix::write_full(fd(descriptor_), bytes.data(), bytes.size());
}

InputByte ConsoleStream::read_byte(std::chrono::milliseconds wait) const {
  pollfd p{fd(descriptor_), POLLIN, 0};
  int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) {
    if (errno != EINTR) throw SystemError{errno, "poll"};
    return {InputByte::Kind::kInterrupted};
  }
  if (ready == 0) return {InputByte::Kind::kTimeUp};
  char c = 0;
  long n = posix::read_some(fd(descriptor_), &c, 1);
  if (n < 0) return {InputByte::Kind::kInterrupted};
  // A closed writer also ends the poll; the read then gives 0.
  if (n == 0) return {InputByte::Kind::kEnd};
  return {InputByte::Kind::kByte, c};
}

const char* terminal_type() { return std::getenv("TERM"); }

struct RawKeyboard::Modes {
  termios found{};
  termios raw{};
};

RawKeyboard::RawKeyboard(ConsoleStream keyboard) : keyboard_(keyboard) {
  termios found{};
  // modes_ stays null, which turns enter_raw() and give_back() into no-ops.
  if (tcgetattr(fd(keyboard_.descriptor_), &found) != 0) return;
  modes_ = std::make_unique<Modes>();
  modes_->found = found;
  termios& raw = modes_->raw;
  raw = found;
  // ISIG is left alone, which keeps the break key working.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  // A read returns as soon as one byte is there, with no timer of its own; the time limit comes
  // from poll.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  enter_raw();
}

RawKeyboard::~RawKeyboard() { give_back(); }

void RawKeyboard::enter_raw() {
  // TCSADRAIN lets pending output finish first and keeps keys not read yet.
  if (modes_) raw_ = tcsetattr(fd(keyboard_.descriptor_), TCSADRAIN, &modes_->raw) == 0;
}

void RawKeyboard::give_back() {
  if (raw_) tcsetattr(fd(keyboard_.descriptor_), TCSADRAIN, &modes_->found);
  // Makes a second call harmless, such as the destructor's after an explicit one.
  raw_ = false;
}

void RawKeyboard::discard_typed_keys() const { tcflush(fd(keyboard_.descriptor_), TCIFLUSH); }

}  // namespace renumbra::os
