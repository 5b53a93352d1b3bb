#include "run/explain.h"

#include <cstdio>

namespace renumbra {

namespace {

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c != 0x7f) {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

void explain(const std::string& text) {
  std::string line = "renumbra: " + printable(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string explanation(const Failure& failure) {
  return "error " + std::to_string(failure.error_number()) + " at address " +
         std::to_string(static_cast<unsigned>(failure.error_address())) + ": " + failure.detail();
}

void explain(const Failure& failure) { explain(explanation(failure)); }

}  // namespace renumbra
