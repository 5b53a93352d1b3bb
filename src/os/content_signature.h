#pragma once

#include <cstddef>
#include <cstdint>

#include "os/file_system.h"
#include "os/handle.h"

namespace renumbra {

// A digest of a file's bytes in the order they are read. It tells whether anyone wrote to a
// replaced file whose modification time the file system itself moved: a FUSE file system keeps
// a replaced file that is still open under a hidden name, and on FAT that rename gives it a new
// time.
class ContentSignature {
 public:
  void add(const char* data, std::size_t count);
  std::uint64_t length() const { return length_; }
  bool operator==(const ContentSignature&) const = default;

 private:
  std::uint64_t digest_ = 0xcbf29ce484222325;  // FNV-1a, 64 bits
  std::uint64_t length_ = 0;
};

// The signature of the first `size` bytes of the open file. A failing read throws SystemError.
ContentSignature signature_of(os::FileSystem& system, const os::Handle& file, std::uint64_t size);

}  // namespace renumbra
