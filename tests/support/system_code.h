#pragma once

namespace renumbra::testing {

// The code a failed call of the seam carries in its SystemError, for a POSIX error: the same
// number on POSIX systems, the Windows error of the same meaning on Windows. The fake of the
// seam fails with it, so that its failures are read as the real seam's are.
int system_code(int posix_error);

}  // namespace renumbra::testing
