#pragma once

#include <cstdint>
#include <utility>

namespace renumbra::os {

// Whoever gave out a handle closes it: the operating system, or a stand-in for it.
class Closer {
 public:
  virtual ~Closer() = default;
  // Throws SystemError for a failed close (a late write error), the handle closed all the same.
  virtual void close(std::intptr_t value) = 0;
};

// Owns one open file or directory and closes it once. Only the seam looks at its value.
class Handle {
 public:
  Handle() = default;
  Handle(std::intptr_t value, Closer& closer) : value_(value), closer_(&closer) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept
      : value_(std::exchange(other.value_, kNone)), closer_(other.closer_) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close_quietly();
      value_ = std::exchange(other.value_, kNone);
      closer_ = other.closer_;
    }
    return *this;
  }
  ~Handle() { close_quietly(); }

  bool is_open() const { return value_ != kNone; }
  std::intptr_t value() const { return value_; }
  // Gives up ownership without closing.
  std::intptr_t release() { return std::exchange(value_, kNone); }
  // Closes and reports a failed close.
  void close() {
    if (is_open()) closer_->close(release());
  }

 private:
  static constexpr std::intptr_t kNone = -1;
  void close_quietly() noexcept {
    try {
      close();
    } catch (...) {
      // Dropped without a close: whoever needed the close's word asked with close().
    }
  }

  std::intptr_t value_ = kNone;
  Closer* closer_ = nullptr;
};

}  // namespace renumbra::os
