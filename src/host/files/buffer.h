#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace renumbra {

// A buffer allocated once and kept for the next file, so that opening a file costs no
// allocation and no clearing of memory.
struct Buffer {
  Buffer() = default;
  Buffer(Buffer&& other) noexcept { *this = std::move(other); }
  Buffer& operator=(Buffer&& other) noexcept {
    data = std::move(other.data);
    capacity = std::exchange(other.capacity, 0);
    length = std::exchange(other.length, 0);
    return *this;
  }

  void ensure(std::size_t size) {
    if (capacity < size) {
      data.reset(new char[size]);
      capacity = size;
    }
  }

  std::unique_ptr<char[]> data;
  std::size_t capacity = 0;
  std::size_t length = 0;
};

}  // namespace renumbra
