#pragma once

#include <functional>

#include "base/bytes.h"

namespace renumbra {

// Hands each name to `visit`, in order; it may be called more than once, so that the names are
// read where they are kept instead of being held all at once.
using NameWalk = std::function<void(const std::function<void(const Bytes&)>& visit)>;

}  // namespace renumbra
