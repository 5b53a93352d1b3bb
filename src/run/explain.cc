#include "run/explain.h"

#include "host/console/display_width.h"
#include "os/terminal.h"

namespace renumbra {

void explain(const std::string& text) {
  std::string line = "renumbra: " + shown_name(text, Notation::kHexEscape) + "\n";
  // Through the console's own stream, so that a Windows console shows the characters of a name
  // as they are, not as its code page reads their bytes.
  try {
    os::ConsoleStream::standard_error().write_all(line);
  } catch (const SystemError&) {
    // Standard error is gone; there is nobody to tell.
  }
}

std::string explanation(const Failure& failure) {
  return "error " + std::to_string(failure.error_number()) + " at address " +
         std::to_string(static_cast<unsigned>(failure.error_address())) + ": " + failure.detail();
}

void explain(const Failure& failure) { explain(explanation(failure)); }

}  // namespace renumbra
