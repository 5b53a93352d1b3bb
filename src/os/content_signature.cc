/*
 * Computes a running digest of a file's bytes, read in pieces of at most 256 KiB. The signature's
 * own length is the next read offset: with full reads, 600 KiB are read at 0, 256 and 512 KiB.
 * When the file ends early, the length stays below the size asked for.
 */
#include "os/content_signature.h"

#include <algorithm>
#include <memory>

namespace renumbra {

namespace {

constexpr std::uint64_t kFnvPrime = 0x100000001b3;

}  // namespace

void ContentSignature::add(const char* data, std::size_t count) {
  std::uint64_t digest = digest_;
  for (std::size_t i = 0; i < count; ++i) {
    // Through unsigned char, so that a byte above 127 is not sign-extended into the upper bits of
    // the digest.
    digest = (digest ^ static_cast<unsigned char>(data[i])) * kFnvPrime;
  }
  digest_ = digest;
  length_ += count;
}

ContentSignature signature_of(os::FileSystem& system, const os::Handle& file, std::uint64_t size) {
  constexpr std::size_t kChunk = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  ContentSignature signature;
  while (signature.length() < size) {
    std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - signature.length()));
    std::size_t got = system.read_at(file, buffer.get(), want, signature.length());
    if (got == 0) break;
    signature.add(buffer.get(), got);
  }
  return signature;
}

}  // namespace renumbra
