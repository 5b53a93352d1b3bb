#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/failure.h"
#include "os/pipe_reader_win32.h"
#include "os/terminal.h"

namespace renumbra::os {

namespace {

HANDLE handle_of(std::intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return GetConsoleMode(handle, &mode) != 0;
}

bool is_console_screen(HANDLE handle) {
  CONSOLE_SCREEN_BUFFER_INFO screen;
  return GetConsoleScreenBufferInfo(handle, &screen) != 0;
}

// The screen is drawn with VT100 sequences, which a console reads once asked to (Windows 10 on,
// and Wine). The mode is left on at the end, as the shells that run the program keep it.
bool reads_sequences(HANDLE screen) {
  DWORD mode = 0;
  if (!GetConsoleMode(screen, &mode)) return false;
  constexpr DWORD kWanted = ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  return (mode & kWanted) == kWanted || SetConsoleMode(screen, mode | kWanted) != 0;
}

[[noreturn]] void fail_with(DWORD error, const char* call) {
  throw SystemError{static_cast<int>(error), call};
}

[[noreturn]] void fail(const char* call) { fail_with(GetLastError(), call); }

// The bytes a terminal sends for the keys that come without a character (Wine's console gives
// Escape none), so that the keyboard reads a console's keys as it reads a terminal's.
const char* sequence_for(WORD virtual_key) {
  switch (virtual_key) {
    case VK_ESCAPE:
      return "\x1b";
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

// Alt with a character is sent as Escape and the character, as a terminal sends it; AltGr, which
// the console reports as Ctrl and Alt, makes a character of its own.
bool meta_pressed(DWORD state) {
  constexpr DWORD kAlt = LEFT_ALT_PRESSED | RIGHT_ALT_PRESSED;
  constexpr DWORD kCtrl = LEFT_CTRL_PRESSED | RIGHT_CTRL_PRESSED;
  return (state & kAlt) != 0 && (state & kCtrl) == 0;
}

// What a key pressed on the console sends, as a terminal would send it.
std::string bytes_of(const KEY_EVENT_RECORD& key) {
  if (!key.bKeyDown) return {};
  std::string once;
  if (key.uChar.UnicodeChar == 0) {
    once = sequence_for(key.wVirtualKeyCode);
  } else {
    once = (meta_pressed(key.dwControlKeyState) ? "\x1b" : "") + utf8_of(key.uChar.UnicodeChar);
  }
  std::string all;
  // A key held down comes as one event with a count; a count of 0 is the key pressed once.
  for (WORD i = 0; i < key.wRepeatCount || i == 0; ++i) all += once;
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
    if (n == 0) fail_with(ERROR_WRITE_FAULT, "WriteConsoleW");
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
    if (n == 0) fail_with(ERROR_WRITE_FAULT, "WriteFile");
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

ConsoleStream ConsoleStream::standard_error() {
  return ConsoleStream(reinterpret_cast<std::intptr_t>(GetStdHandle(STD_ERROR_HANDLE)));
}

// A console screen that cannot read the sequences (before Windows 10) counts as no terminal, so
// it gets the plain transcript.
bool ConsoleStream::is_terminal() const {
  HANDLE stream = handle_of(descriptor_);
  if (is_console_screen(stream)) return reads_sequences(stream);
  return is_console(stream);
}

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
  if (GetFileType(stream) == FILE_TYPE_PIPE) return win32::read_pipe_byte(stream, wait);
  return read_one_byte(stream);
}

const char* terminal_type() {
  const char* term = std::getenv("TERM");
  return term != nullptr ? term : "vt100";
}

struct RawKeyboard::Modes {
  DWORD found = 0;
  DWORD raw = 0;
};

// Raw: keys one by one without echo, as key events rather than a terminal's sequences; Ctrl+C
// and Ctrl+Break still reach the break handler.
RawKeyboard::RawKeyboard(ConsoleStream keyboard) : keyboard_(keyboard) {
  DWORD found = 0;
  if (!GetConsoleMode(handle_of(keyboard_.descriptor_), &found)) return;
  modes_ = std::make_unique<Modes>();
  modes_->found = found;
  modes_->raw =
      (found & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_WINDOW_INPUT |
                                   ENABLE_MOUSE_INPUT | ENABLE_VIRTUAL_TERMINAL_INPUT)) |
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
