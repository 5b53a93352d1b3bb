#pragma once

#include <cstdint>
#include <functional>
#include <ostream>

#include "base/failure.h"
#include "host/files/file_number.h"

namespace renumbra::testing {

// Any error address, where a test looks only at the error number.
inline constexpr ErrorAddress kAnyAddress{1};

inline constexpr FileNumber file_number(int n) { return FileNumber{n}; }

// What an action raised: the error number and the error address; both 0 when it completed.
struct Raised {
  int number = 0;
  std::uint32_t address = 0;
  bool operator==(const Raised&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Raised& raised) {
  return out << "error " << raised.number << " at address " << raised.address;
}

inline Raised failure_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return {failure.error_number(), static_cast<std::uint32_t>(failure.error_address())};
  }
  return {};
}

}  // namespace renumbra::testing
