/*
 * Turns a SystemError into a numbered Failure whose text gives the meaning, the call, the name and
 * the system's reason.
 */
#include <string>

#include "os/error_map.h"

namespace renumbra {

void raise_system_failure(ErrorAddress at, const SystemError& error, const std::string& name) {
  int number = error_number_for(error);
  throw Failure(number, at,
                std::string(error_meaning(number)) + ": " + error.call + " " + name + ": " +
                    os::describe(error));
}

}  // namespace renumbra
