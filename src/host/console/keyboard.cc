#include "host/console/keyboard.h"

#include <algorithm>
#include <chrono>

#include "os/break_key.h"

namespace renumbra {

namespace {

constexpr int kEndOfInput = -1;
constexpr int kBreak = -2;
constexpr int kTimedOut = -3;
constexpr int kStop = -4;
constexpr int kForever = -1;
// How long an Escape waits for the rest of a sequence; a terminal sends it in one burst.
constexpr int kSequenceWaitMs = 50;
// How often a wait for a key looks at the break request.
constexpr int kBreakPollMs = 100;
constexpr int kEscapeByte = 27;

bool ends_reply(int c) { return c == '\r' || c == '\n'; }

}  // namespace

int Keyboard::next_byte(int wait_ms) {
  if (pushed_back_ >= 0) {
    int c = pushed_back_;
    pushed_back_ = -1;
    return c;
  }
  if (ended_) return kEndOfInput;
  int waited = 0;
  for (;;) {
    if (break_requested()) return kBreak;
    if (wait_ms < 0 && stop_requested()) return kStop;
    int slice = wait_ms < 0 ? kBreakPollMs : std::min(kBreakPollMs, wait_ms - waited);
    using Kind = os::InputByte::Kind;
    os::InputByte got = input_.read_byte(std::chrono::milliseconds(slice));
    if (got.kind == Kind::kByte) return static_cast<unsigned char>(got.byte);
    if (got.kind == Kind::kEnd) {
      ended_ = true;
      return kEndOfInput;
    }
    // Then the requests are looked at again; only a short wait counts the slices waited out.
    if (got.kind == Kind::kTimeUp && wait_ms >= 0) {
      waited += slice;
      if (waited >= wait_ms) return kTimedOut;
    }
  }
}

Key Keyboard::next_key() {
  int c = next_byte(kForever);
  if (c == kStop) return {KeyKind::kStop};  // a CR before it still pairs with an LF after it
  if (c == '\n' && after_carriage_return_) c = next_byte(kForever);
  after_carriage_return_ = c == '\r';
  if (c == kStop) return {KeyKind::kStop};
  if (c == kBreak) return {KeyKind::kBreak};
  if (c == kEndOfInput) return {KeyKind::kEndOfInput};
  if (ends_reply(c)) return {KeyKind::kEnter};
  if (c == 8 || c == 127) return {KeyKind::kBackspace};
  if (c == kEscapeByte) return after_escape();
  if (c >= 32 && c <= 126) return {KeyKind::kCharacter, static_cast<char>(c)};
  return {KeyKind::kIgnored};
}

Key Keyboard::after_escape() {
  int c = next_byte(kSequenceWaitMs);
  if (c == kBreak) return {KeyKind::kBreak};
  if (c == '[') return skip_control_sequence();
  if (c == 'O') {
    int final_byte = next_byte(kSequenceWaitMs);
    if (final_byte == kBreak) return {KeyKind::kBreak};
    if (ends_reply(final_byte)) pushed_back_ = final_byte;
    if (final_byte == 'D') return {KeyKind::kBackspace};
    return {KeyKind::kIgnored};
  }
  // A lone Escape; whatever came after it is a key of its own.
  if (c >= 0) pushed_back_ = c;
  return {KeyKind::kEscape};
}

Key Keyboard::skip_control_sequence() {
  bool plain = true;  // no parameters: ESC [ D is the Left arrow
  for (;;) {
    int c = next_byte(kSequenceWaitMs);
    if (c == kBreak) return {KeyKind::kBreak};
    if (c < 0) return {KeyKind::kIgnored};
    // A line end never belongs to a sequence: it ends the broken one and then the reply.
    if (ends_reply(c)) {
      pushed_back_ = c;
      return {KeyKind::kIgnored};
    }
    if (c >= 0x40 && c <= 0x7e) {
      return (plain && c == 'D') ? Key{KeyKind::kBackspace} : Key{KeyKind::kIgnored};
    }
    plain = false;
  }
}

}  // namespace renumbra
