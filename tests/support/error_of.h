#pragma once

#include <functional>

#include "host/failure.h"

namespace renumbra::testing {

// The error number the action raises, or 0 when it completes.
inline int error_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const Failure& failure) {
    return failure.error_number();
  }
  return 0;
}

}  // namespace renumbra::testing
