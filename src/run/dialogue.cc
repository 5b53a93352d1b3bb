/*
 * Clears the console, shows the title and asks for two node numbers, storing them in the run
 * state, the current one before the future one. Each reply is a line of text that
 * rounded_reply_value turns into a long, which is then held to the signed 16-bit range.
 */
#include "run/dialogue.h"

#include <string>

#include "base/error_address.h"
#include "run/reply_number.h"

namespace renumbra {

using enum ErrorAddress;

namespace {

constexpr long kLowestNode = -32768;
constexpr long kHighestNode = 32767;

}  // namespace

void ask_node_numbers(RunState& state, Console& console) {
  show_banner(console, kTitle);
  state.current_node = read_node_number(console, kCurrentNodePrompt);
  state.future_node = read_node_number(console, kFutureNodePrompt);
}

void show_banner(Console& console, const Bytes& title) {
  console.clear_screen();
  console.print_text(title);
  console.print_line_end();
  console.print_text(Bytes(title.size(), '='));
  console.print_line_end();
  console.print_line_end();
  console.print_line_end();
}

std::int16_t read_node_number(Console& console, const Bytes& prompt) {
  console.print_text(prompt + "? ");
  Bytes reply = console.read_reply(kReplyRead);
  console.print_line_end();
  long value = rounded_reply_value(reply);
  // Tested before the cast, which would wrap: 40000 would become -25536, another node's number.
  if (value < kLowestNode || value > kHighestNode) {
    throw Failure(kOverflow, kNodeNumberRange,
                  "the reply \"" + reply + "\" does not fit a node number (-32768 to 32767)");
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace renumbra
