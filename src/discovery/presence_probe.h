#pragma once

#include "base/bytes.h"
#include "base/run_state.h"
#include "host/host.h"

namespace renumbra {

// "Y" when the named file can be opened for reading, "N" otherwise. The file is neither created
// nor changed and is not left open; the failed open goes through the error trap, which answers
// "N" while the context marker is set. Leaves presence_flag equal to the answer and the context
// marker empty.
Bytes probe_file(RunState& state, Host& host, const Bytes& name);

}  // namespace renumbra
