#include "run/dialogue.h"

#include <string>

#include "run/error_address.h"
#include "run/reply_number.h"

namespace renumbra {

namespace {

constexpr long kLowestNode = -32768;
constexpr long kHighestNode = 32767;

}  // namespace

void ask_node_numbers(RunState& state, Host& host) {
  show_banner(host, kTitle);
  state.current_node = read_node_number(host, kCurrentNodePrompt);
  state.future_node = read_node_number(host, kFutureNodePrompt);
}

void show_banner(Host& host, const Bytes& title) {
  host.clear_screen();
  host.print_text(title);
  host.print_line_end();
  host.print_text(Bytes(title.size(), '='));
  host.print_line_end();
  host.print_line_end();
  host.print_line_end();
}

std::int16_t read_node_number(Host& host, const Bytes& prompt) {
  host.print_text(prompt + "? ");
  Bytes reply = host.read_reply(kReplyRead);
  host.print_line_end();
  long value = rounded_reply_value(reply);
  if (value < kLowestNode || value > kHighestNode) {
    throw Failure(kOverflow, kNodeNumberRange,
                  "the reply \"" + reply + "\" does not fit a node number (-32768 to 32767)");
  }
  return static_cast<std::int16_t>(value);
}

}  // namespace renumbra
