/*
 * Holds the digest to known SHA-256 results for inputs from nothing to a million bytes, once
 * through digest_of and once through a Digest fed piece by piece.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

namespace renumbra {
namespace {

TEST(Digest, MatchesTheKnownDigests) {
  static const struct {
    std::string bytes;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_of(c.bytes), c.hex) << c.bytes.size() << " bytes";
    // Given in pieces of every size around a block, the digest is the same.
    for (std::size_t piece : {1u, 55u, 63u, 64u, 65u}) {
      Digest digest;
      // The empty input never enters this loop, so its digest comes from an object given nothing.
      // substr cuts the last piece short: 56 bytes in pieces of 55 go in as 55 and 1.
      for (std::size_t at = 0; at < c.bytes.size(); at += piece) {
        digest.add(std::string_view(c.bytes).substr(at, piece));
      }
      EXPECT_EQ(digest.hex(), c.hex) << c.bytes.size() << " bytes in pieces of " << piece;
    }
  }
}

}  // namespace
}  // namespace renumbra
