#pragma once

#include "base/failure.h"
#include "host/console/console.h"

namespace renumbra {

// "Error ", the error number, " at Address ", the error address, each number in the console
// number format, and a line end; shown even when a break is waiting.
void print_error_line(Console& console, const Failure& failure);

}  // namespace renumbra
