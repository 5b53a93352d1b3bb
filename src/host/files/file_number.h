#pragma once

namespace renumbra {

// Names an open file, as the installation's system numbers them; chosen by the caller, at most
// one open file per number. A type of its own, so that it cannot change places with an error
// address at a call.
enum class FileNumber : int {};

// Whether a file number holds a file in input mode (text, read ahead) or in binary mode.
enum class FileMode { kInput, kBinary };

}  // namespace renumbra
