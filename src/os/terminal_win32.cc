#include <windows.h>

#include <string>

#include "base/failure.h"
#include "os/terminal.h"

namespace renumbra::os {

namespace {

HANDLE handle_of(std::intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

[[noreturn]] void fail(const char* call) {
  throw SystemError{static_cast<int>(GetLastError()), call};
}

// The bytes a terminal sends for the keys that have no character, so that the keyboard reads a
// console's keys as it reads a terminal's.
const char* sequence_for(WORD virtual_key) {
  switch (virtual_key) {
    case VK_LEFT:
      return "\x1b[D";
    case VK_RIGHT:
      return "\x1b[C";
    case VK_UP:
      return "\x1b[A";
    case VK_DOWN:
      return "\x1b[B";
    case VK_HOME:
      return "\x1b[H";
    case VK_END:
      return "\x1b[F";
    case VK_INSERT:
      return "\x1b[2~";
    case VK_DELETE:
      return "\x1b[3~";
    case VK_PRIOR:
      return "\x1b[5~";
    case VK_NEXT:
      return "\x1b[6~";
    default:
      return "";
  }
}

std::string utf8_of(wchar_t character) {
  char bytes[4];
  int n = WideCharToMultiByte(CP_UTF8, 0, &character, 1, bytes, sizeof bytes, nullptr, nullptr);
  return std::string(bytes, n > 0 ? static_cast<std::size_t>(n) : 0);
}

// What a key pressed on the console sends, as a terminal would send it.
std::string bytes_of(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  std::string once = key.uChar.UnicodeChar != 0 ? utf8_of(key.uChar.UnicodeChar)
                                                : std::string(sequence_for(key.wVirtualKeyCode));
  std::string all;
  for (WORD i = 0; i < key.wRepeatCount; ++i) all += once;
  return all;
}

// The bytes of keys read from the console and not handed on yet; there is one console.
std::string& typed_bytes() {
  static std::string bytes;
  return bytes;
}

InputByte next_typed_byte() {
  std::string& typed = typed_bytes();
  char c = typed.front();
  typed.erase(0, 1);
  return {InputByte::Kind::kByte, c};
}

// Reads the console's waiting events into typed_bytes(); false when none was a key.
bool take_console_events(HANDLE console) {
  INPUT_RECORD records[16];
  DWORD count = 0;
  if (!ReadConsoleInputW(console, records, 16, &count)) fail("ReadConsoleInputW");
  for (DWORD i = 0; i < count; ++i) {
    if (records[i].EventType == KEY_EVENT) typed_bytes() += bytes_of(records[i].Event.KeyEvent);
  }
  return !typed_bytes().empty();
}

InputByte read_console_byte(HANDLE console, DWORD wait_ms) {
  if (!typed_bytes().empty()) return next_typed_byte();
  DWORD started = GetTickCount();
  for (;;) {
    DWORD waited = GetTickCount() - started;
    if (waited >= wait_ms) return {InputByte::Kind::kTimeUp};
    DWORD ready = WaitForSingleObject(console, wait_ms - waited);
    if (ready == WAIT_TIMEOUT) return {InputByte::Kind::kTimeUp};
    if (ready != WAIT_OBJECT_0) fail("WaitForSingleObject");
    if (take_console_events(console)) return next_typed_byte();
  }
}

bool is_end_of_input(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF || error == ERROR_NO_DATA;
}

InputByte read_one_byte(HANDLE stream) {
  char c = 0;
  DWORD n = 0;
  if (!ReadFile(stream, &c, 1, &n, nullptr)) {
    if (is_end_of_input(GetLastError())) return {InputByte::Kind::kEnd};
    fail("ReadFile");
  }
  if (n == 0) return {InputByte::Kind::kEnd};
  return {InputByte::Kind::kByte, c};
}

// A pipe cannot be waited on; it is looked at until a byte is there or the wait is over.
InputByte read_pipe_byte(HANDLE pipe, DWORD wait_ms) {
  constexpr DWORD kLookEveryMs = 10;
  DWORD started = GetTickCount();
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (is_end_of_input(GetLastError())) return {InputByte::Kind::kEnd};
      fail("PeekNamedPipe");
    }
    if (available > 0) return read_one_byte(pipe);
    DWORD waited = GetTickCount() - started;
    if (waited >= wait_ms) return {InputByte::Kind::kTimeUp};
    Sleep(wait_ms - waited < kLookEveryMs ? wait_ms - waited : kLookEveryMs);
  }
}

// The console shows UTF-16; the program's bytes are UTF-8.
std::wstring wide_of(std::string_view bytes) {
  if (bytes.empty()) return {};
  int size = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, bytes.data(), size, wide.data(), n);
  return wide;
}

void write_console(HANDLE console, std::string_view bytes) {
  std::wstring wide = wide_of(bytes);
  std::size_t done = 0;
  while (done < wide.size()) {
    DWORD n = 0;
    if (!WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &n,
                       nullptr)) {
      fail("WriteConsoleW");
    }
    done += n;
  }
}

void write_stream(HANDLE stream, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD n = 0;
    if (!WriteFile(stream, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n,
                   nullptr)) {
      fail("WriteFile");
    }
    done += n;
  }
}

}  // namespace

ConsoleStream ConsoleStream::standard_input() {
  return ConsoleStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_INPUT_HANDLE)));
}

ConsoleStream ConsoleStream::standard_output() {
  return ConsoleStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_OUTPUT_HANDLE)));
}

bool ConsoleStream::is_terminal() const { return is_console(handle_of(descriptor_)); }

void ConsoleStream::write_all(std::string_view bytes) const {
  HANDLE stream = handle_of(descriptor_);
  if (is_console(stream)) {
    write_console(stream, bytes);
  } else {
    write_stream(stream, bytes);
  }
}

InputByte ConsoleStream::read_byte(std::chrono::milliseconds wait) const {
  HANDLE stream = handle_of(descriptor_);
  auto wait_ms = static_cast<DWORD>(wait.count());
  if (is_console(stream)) return read_console_byte(stream, wait_ms);
  if (GetFileType(stream) == FILE_TYPE_PIPE) return read_pipe_byte(stream, wait_ms);
  return read_one_byte(stream);
}

struct RawKeyboard::Modes {
  DWORD found = 0;
  DWORD raw = 0;
};

// Raw: keys one by one without echo; Ctrl+C and Ctrl+Break still reach the break handler.
RawKeyboard::RawKeyboard(ConsoleStream keyboard) : keyboard_(keyboard) {
  DWORD found = 0;
  if (!GetConsoleMode(handle_of(keyboard_.descriptor_), &found)) return;
  modes_ = std::make_unique<Modes>();
  modes_->found = found;
  modes_->raw = (found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT |
                                             ENABLE_WINDOW_INPUT | ENABLE_MOUSE_INPUT)) |
                ENABLE_PROCESSED_INPUT;
  enter_raw();
}

RawKeyboard::~RawKeyboard() { give_back(); }

void RawKeyboard::enter_raw() {
  if (modes_) raw_ = SetConsoleMode(handle_of(keyboard_.descriptor_), modes_->raw) != 0;
}

void RawKeyboard::give_back() {
  if (raw_) SetConsoleMode(handle_of(keyboard_.descriptor_), modes_->found);
  raw_ = false;
}

void RawKeyboard::discard_typed_keys() const {
  FlushConsoleInputBuffer(handle_of(keyboard_.descriptor_));
  typed_bytes().clear();
}

}  // namespace renumbra::os
