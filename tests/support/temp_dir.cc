/*
 * Reads and writes whole files in binary mode, so no line ending is translated, and throws when
 * opening fails.
 */
#include "support/temp_dir.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace renumbra::testing {

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  // An empty file sets the failbit on content, but str() still returns an empty string.
  content << in.rdbuf();
  return content.str();
}

}  // namespace renumbra::testing
