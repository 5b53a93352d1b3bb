#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The digests of a data file as it was read and of what a run made of it.
struct ContentDigests {
  std::string original;
  std::string made;
};

}  // namespace renumbra
