#pragma once

#include <cstdint>

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/console/console.h"

namespace renumbra {

inline constexpr const char* kTitle = "Renumbra Version 2.0";
inline constexpr const char* kCurrentNodePrompt = "What is the current Skyweave node number";
inline constexpr const char* kFutureNodePrompt = "What is the future Skyweave node number";

// Clears the console, shows the banner, and asks for the current and then the future node
// number. Raises 6 when a reply does not fit a node number.
void ask_node_numbers(RunState& state, Console& console);

// The title, a rule of = as long as the title, and two empty lines.
void show_banner(Console& console, const Bytes& title);

// Shows the prompt with "? " and reads the reply as a node number; raises 6 when it is out of
// range.
std::int16_t read_node_number(Console& console, const Bytes& prompt);

}  // namespace renumbra
