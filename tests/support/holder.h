#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace renumbra::testing {

// A child process that holds `path` open (and locked, when `lock` is given) until it is ended;
// open to read and write, or as `access` says (O_RDONLY).
class Holder {
 public:
  Holder(const std::string& path, const std::function<void(int)>& lock, int access = O_RDWR);
  ~Holder();
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace renumbra::testing
