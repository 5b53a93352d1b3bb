/*
 * Joins the given name and fixed wording into a message and returns it; nothing here checks the
 * file or raises, so callers must have established the condition first.
 */
#include "host/files/refusals.h"

namespace renumbra {

std::string directory_not_file(const std::string& shown) {
  return "a directory, not a file: " + shown;
}

std::string symbolic_link(const std::string& shown) {
  return shown + " is a symbolic link; replace it by the file it names and run again";
}

// The wording is plural, so it fits `names` from 2 up.
std::string several_names(const std::string& shown, std::uint64_t names) {
  return shown + " has " + std::to_string(names) +
         " names (hard links); rewriting it would part it from the others";
}

// Fits a mode such as 0444, where owner, group and others all lack the write bit.
std::string no_write_bit(const std::string& shown) {
  return shown +
         " is read-only (no write bit for anyone); give it a write bit if it is to be renumbered";
}

}  // namespace renumbra
