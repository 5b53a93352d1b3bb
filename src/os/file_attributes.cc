#include "os/file_attributes.h"

namespace renumbra {

unsigned replacement_creation_mode(unsigned mode, Attributes attributes) {
  constexpr unsigned kPrivate = 0600;
  if (attributes == Attributes::kSome) return kPrivate;
  // Reading and running only: no one else writes into a replacement before it is in place.
  unsigned shared = (mode >> 6) & (mode >> 3) & mode & 05;
  return kPrivate | (mode & 0100) | shared << 3 | shared;
}

}  // namespace renumbra
