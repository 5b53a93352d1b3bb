// Another Windows program for the tests under Wine: it holds a data file the way a board's own
// tools do while renumbra runs beside it.
//
//   renumbra_holder open|lock FILE READY STOP
//   renumbra_holder write FILE SEEN RESULT
//
// "open" opens FILE with no sharing at all; "lock" opens it shared and takes an exclusive
// LockFileEx on its first record. Then it creates READY and waits until STOP exists (or two
// minutes pass, so that a test that died leaves nothing running), and lets go by ending.
// "write" waits until SEEN exists (a companion the run is writing), then tries once to open FILE
// for writing, sharing everything, and writes to RESULT "opened" or "refused N" (the error).

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring wide(const char* text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), length);
  result.resize(result.size() - 1);
  return result;
}

HANDLE open_held(const std::wstring& path, bool shared) {
  DWORD sharing = shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, sharing, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool lock_first_record(HANDLE file) {
  OVERLAPPED at{};
  return LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 181, 0, &at) != 0;
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

// The "write" way: what an open for writing of `file` meets once `seen` exists.
int try_writing(const std::wstring& file, const std::wstring& seen, const std::wstring& result) {
  for (int waited = 0; !exists(seen) && waited < 120000; ++waited) Sleep(1);
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  std::string met = opened == INVALID_HANDLE_VALUE ? "refused " + std::to_string(GetLastError())
                                                   : std::string("opened");
  if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
  HANDLE out = CreateFileW(result.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  WriteFile(out, met.data(), static_cast<DWORD>(met.size()), &written, nullptr);
  CloseHandle(out);
  return 0;
}

int main(int argc, char** argv) {
  std::string how = argc == 5 ? argv[1] : "";
  if (how == "write") return try_writing(wide(argv[2]), wide(argv[3]), wide(argv[4]));
  if (how != "open" && how != "lock") {
    std::fprintf(stderr,
                 "usage: renumbra_holder open|lock FILE READY STOP\n"
                 "       renumbra_holder write FILE SEEN RESULT\n");
    return 2;
  }
  HANDLE file = open_held(wide(argv[2]), how == "lock");
  if (file == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "renumbra_holder: cannot open %s: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  if (how == "lock" && !lock_first_record(file)) {
    std::fprintf(stderr, "renumbra_holder: cannot lock %s: error %lu\n", argv[2], GetLastError());
    return 1;
  }
  HANDLE ready = CreateFileW(wide(argv[3]).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(ready);
  std::wstring stop = wide(argv[4]);
  for (int waited = 0; !exists(stop) && waited < 120000; waited += 20) Sleep(20);
  CloseHandle(file);
  return 0;
}
