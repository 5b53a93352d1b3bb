#include "run/explain.h"

#include <cstdio>

#include "host/console/display_width.h"

namespace renumbra {

void explain(const std::string& text) {
  std::string line = "renumbra: " + shown_name(text, Notation::kHexEscape) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

std::string explanation(const Failure& failure) {
  return "error " + std::to_string(failure.error_number()) + " at address " +
         std::to_string(static_cast<unsigned>(failure.error_address())) + ": " + failure.detail();
}

void explain(const Failure& failure) { explain(explanation(failure)); }

}  // namespace renumbra
