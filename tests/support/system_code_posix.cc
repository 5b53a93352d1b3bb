/*
 * Returns the error number unchanged, as POSIX calls report it themselves.
 */
#include "support/system_code.h"

namespace renumbra::testing {

int system_code(int posix_error) { return posix_error; }

}  // namespace renumbra::testing
