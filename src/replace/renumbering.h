#pragma once

#include <cstdint>

namespace renumbra {

// The two numbers a run is given: the node number to be replaced and its replacement.
struct Renumbering {
  std::int16_t current = 0;
  std::int16_t future = 0;
  bool operator==(const Renumbering&) const = default;
};

}  // namespace renumbra
