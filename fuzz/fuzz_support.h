#pragma once

#include <string>

namespace renumbra::fuzzing {

// A scratch tree made once per fuzzing process: drive C: with C:\BBS\DATA, the process in C:\BBS.
const std::string& scratch_root();
void write_bytes_to(const std::string& path, const unsigned char* data, std::size_t size);

}  // namespace renumbra::fuzzing
