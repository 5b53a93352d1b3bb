/*
 * Holds the throwing path of the inline field readers' bounds check.
 */
#include "renumber/record_fields.h"

#include <string>

namespace renumbra {

void raise_field_outside(std::size_t record_size, int position, int width, ErrorAddress at) {
  // Two bytes at position 42 need 43, so a 42-byte record ends up here.
  throw Failure(kArgumentNotAccepted, at,
                "a record of " + std::to_string(record_size) + " bytes holds no " +
                    std::to_string(width) + "-byte field at position " + std::to_string(position));
}

}  // namespace renumbra
