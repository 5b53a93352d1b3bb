/*
 * Computes SHA-256 over bytes that arrive in pieces of any length. Digest::add gathers them into
 * 64-byte blocks, and compress folds each full block into the eight state words. hex pads and
 * finishes the message through add itself, so it changes the state: call it once, after the last
 * add.
 */
#include "base/digest.h"

#include <algorithm>
#include <cstring>

namespace renumbra {

namespace {

constexpr std::array<std::uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The first byte is the highest whatever the machine's own order: 61 62 63 80 gives 0x61626380.
// The casts come before the shifts so that a byte of 0x80 or more never reaches an int's sign bit.
std::uint32_t big_endian(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | static_cast<std::uint32_t>(p[3]);
}

}  // namespace

Digest::Digest()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Digest::compress(const unsigned char* block) {
  std::array<std::uint32_t, 64> w;
  for (int i = 0; i < 16; ++i) w[i] = big_endian(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  std::array<std::uint32_t, 8> v = state_;
  for (int i = 0; i < 64; ++i) {
    std::uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
    std::uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    std::uint32_t t1 = v[7] + s1 + choice + kRounds[i] + w[i];
    std::uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
    std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    std::uint32_t t2 = s0 + majority;
    // The whole list is worked out from the old v before the assignment, so the words move down
    // one place without temporaries.
    v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (int i = 0; i < 8; ++i) state_[i] += v[i];
}

void Digest::add(const char* data, std::size_t count) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  length_ += count;
  while (count > 0) {
    // Whole blocks are compressed straight from the caller's bytes, but only while nothing is
    // buffered; otherwise they would overtake the earlier bytes waiting in block_.
    if (filled_ == 0 && count >= block_.size()) {
      compress(bytes);
      bytes += block_.size();
      count -= block_.size();
      continue;
    }
    std::size_t take = std::min(count, block_.size() - filled_);
    std::memcpy(block_.data() + filled_, bytes, take);
    filled_ += take;
    bytes += take;
    count -= take;
    if (filled_ == block_.size()) {
      compress(block_.data());
      filled_ = 0;
    }
  }
}

std::string Digest::hex() {
  // Taken before the padding, because add counts the padding bytes into length_ too.
  std::uint64_t bits = length_ * 8;
  const char one = static_cast<char>(0x80);
  add(&one, 1);
  // Zeros run until 8 bytes of the block are left for the length. After a 3-byte message and the
  // 0x80 that is 52 zeros; with 60 bytes buffered, three zeros complete that block and 56 more go
  // into another.
  const char zero = 0;
  while (filled_ != 56) add(&zero, 1);
  char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<char>(bits >> (56 - 8 * i));
  add(length, sizeof length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint32_t word : state_) {
    // Highest four bits first, leading zeros kept, so the text has 64 digits.
    for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(word >> shift) & 0xf];
  }
  return text;
}

std::string digest_of(std::string_view bytes) {
  Digest digest;
  digest.add(bytes);
  return digest.hex();
}

}  // namespace renumbra
