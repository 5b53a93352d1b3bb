#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// SHA-256 of bytes given in pieces, so that a backup folder's record can be checked with any
// sha256sum.
class Digest {
 public:
  Digest();
  void add(const char* data, std::size_t count);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The digest of everything added, as 64 lower-case hex digits. Ends the digest.
  std::string hex();

 private:
  void compress(const unsigned char* block);

  std::array<std::uint32_t, 8> state_;
  std::array<unsigned char, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;
};

// The hex digest of bytes held in memory.
std::string digest_of(std::string_view bytes);
// The hex digest of every byte of the open file, read from its start. A failing read throws
// SystemError.
std::string digest_of(os::FileSystem& system, const os::Handle& file);

}  // namespace renumbra
