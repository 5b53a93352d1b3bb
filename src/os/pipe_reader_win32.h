#pragma once

// A pipe read with a time limit, which Windows cannot wait on (nor, under Wine, look into).
// Only the seam's own files include this.

#include <chrono>

#include "os/terminal.h"

namespace renumbra::os::win32 {

// Waits at most `wait` for the next byte of the pipe whose handle is `pipe`. A helper thread
// reads it, one byte when one is asked for, so nothing is taken from the pipe before the run
// wants it; a byte not come within the wait is handed over by a later call. Throws SystemError.
InputByte read_pipe_byte(void* pipe, std::chrono::milliseconds wait);

}  // namespace renumbra::os::win32
