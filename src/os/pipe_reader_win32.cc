#include "os/pipe_reader_win32.h"

#include <windows.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/failure.h"

namespace renumbra::os::win32 {

namespace {

// One pipe's reading thread and the byte it hands over.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe) : pipe_(pipe) {
    std::thread([this] { read_when_asked(); }).detach();
  }

  InputByte next(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!got_ && !ended_) {
      if (!wanted_) {
        wanted_ = true;
        changed_.notify_all();
      }
      if (!changed_.wait_for(lock, wait, [this] { return got_ || ended_; })) {
        return {InputByte::Kind::kTimeUp};
      }
    }
    if (got_) {
      got_ = false;
      return {InputByte::Kind::kByte, byte_};
    }
    if (error_ != 0) throw SystemError{static_cast<int>(error_), "ReadFile"};
    return {InputByte::Kind::kEnd};
  }

 private:
  void read_when_asked() {
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return wanted_; });
      }
      char c = 0;
      DWORD n = 0;
      bool read = ReadFile(pipe_, &c, 1, &n, nullptr) != 0 && n == 1;
      DWORD error = read ? 0 : GetLastError();
      std::lock_guard<std::mutex> lock(mutex_);
      wanted_ = false;
      if (read) {
        byte_ = c;
        got_ = true;
      } else {
        ended_ = true;
        // The writer's end closed: the input ended, no failure.
        if (error != ERROR_BROKEN_PIPE && error != ERROR_HANDLE_EOF && error != ERROR_SUCCESS)
          error_ = error;
      }
      changed_.notify_all();
      if (ended_) return;
    }
  }

  HANDLE pipe_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool wanted_ = false;  // a byte is asked for and not handed over: one read at a time
  bool got_ = false;
  bool ended_ = false;
  char byte_ = 0;
  DWORD error_ = 0;
};

}  // namespace

InputByte read_pipe_byte(void* pipe, std::chrono::milliseconds wait) {
  // Never destroyed: a reading thread may still wait in ReadFile when the program ends.
  static auto* readers = new std::map<HANDLE, PipeReader*>;
  auto found = readers->find(pipe);
  if (found == readers->end()) found = readers->emplace(pipe, new PipeReader(pipe)).first;
  return found->second->next(wait);
}

}  // namespace renumbra::os::win32
