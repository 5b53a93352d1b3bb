/*
 * Converts names between the OEM code page and the program's UTF-8, with UTF-16 as the step
 * between, and answers which paths are absolute and which drives exist. Names of plain ASCII skip
 * the conversion in both directions; so does an empty name, which therefore never reaches the
 * Windows calls with a length of zero.
 */
#include <windows.h>

#include <algorithm>

#include "os/host_paths.h"
#include "os/io_win32.h"

namespace renumbra::os {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

}  // namespace

bool is_path_separator(char c) { return c == '\\' || c == '/'; }

// A letter and colon alone do not suffice: C:DATA depends on that drive's working directory and
// \BBS on the current drive, so both give false.
bool is_absolute_path(const std::string& path) {
  bool lettered = path.size() >= 3 &&
                  ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (lettered && path[1] == ':' && is_path_separator(path[2])) return true;
  return path.size() > 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

std::string host_name(std::string_view installation_name) {
  if (is_ascii(installation_name)) return std::string(installation_name);
  // This first call only measures. The length is passed explicitly, so no terminating null is
  // counted or written.
  int length = MultiByteToWideChar(CP_OEMCP, 0, installation_name.data(),
                                   static_cast<int>(installation_name.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, installation_name.data(),
                      static_cast<int>(installation_name.size()), text.data(), length);
  return win32::utf8(text);
}

std::string installation_name(std::string_view host_name) {
  if (is_ascii(host_name)) return std::string(host_name);
  std::wstring text;
  try {
    text = win32::wide(std::string(host_name));
  } catch (const SystemError&) {
    return std::string(host_name);  // not UTF-8: not a name the system gave
  }
  int length = WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, "?", nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, text.data(), static_cast<int>(text.size()), bytes.data(), length,
                      "?", nullptr);
  return bytes;
}

std::map<char, std::string> own_drives() {
  std::map<char, std::string> drives;
  DWORD letters = GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    // Bit 0 of the mask stands for A:, so a mask of binary 1100 gives C:/ and D:/.
    if (letters & (DWORD{1} << (letter - 'A'))) drives[letter] = std::string(1, letter) + ":/";
  }
  return drives;
}

const char* own_drives_told() {
  return "  A letter set by neither is the Windows drive of that letter (C: is C:\\).\n";
}

}  // namespace renumbra::os
