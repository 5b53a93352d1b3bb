/*
 * Builds a temporary tree on first use, makes it drive C: through RENUMBRA_DRIVE_C, moves the
 * process into its BBS directory and has it deleted at normal exit.
 */
#include "fuzz_support.h"

#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace renumbra::fuzzing {

namespace {

std::string scratch_path;

void remove_scratch() {
  // FTW_DEPTH hands over a directory after its contents, since remove needs it empty; FTW_PHYS
  // keeps the walk from following links out of the tree.
  nftw(
      scratch_path.c_str(),
      [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace

const std::string& scratch_root() {
  static const std::string root = [] {
    char pattern[] = "/tmp/renumbra-fuzz-XXXXXX";
    std::string path = mkdtemp(pattern);
    mkdir((path + "/BBS").c_str(), 0755);
    mkdir((path + "/BBS/DATA").c_str(), 0755);
    setenv("RENUMBRA_DRIVE_C", path.c_str(), 1);
    if (chdir((path + "/BBS").c_str()) != 0) std::abort();
    scratch_path = path;
    std::atexit(remove_scratch);
    return path;
  }();
  return root;
}

void write_bytes_to(const std::string& path, const unsigned char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace renumbra::fuzzing
