#include <windows.h>

#include "os/host_paths.h"

namespace renumbra::os {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

bool is_absolute_path(const std::string& path) {
  bool lettered = path.size() >= 3 &&
                  ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  if (lettered && path[1] == ':' && is_separator(path[2])) return true;
  return path.size() > 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::map<char, std::string> own_drives() {
  std::map<char, std::string> drives;
  DWORD letters = GetLogicalDrives();
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (letters & (DWORD{1} << (letter - 'A'))) drives[letter] = std::string(1, letter) + ":/";
  }
  return drives;
}

}  // namespace renumbra::os
